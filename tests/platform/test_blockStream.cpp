/*
 * Tests for TBlockReader and TBlockWriter, which buffer another stream in blocks of kBlockSize.
 * The reader must return the source bytes across block borders and after seeks, report size and
 * position like the source, and refuse writes and out-of-range seeks. The writer gathers bytes
 * until a flush or a call other than a write, and only then passes them to the target.
 */
#include "platform/platform_blockStream.h"

#include <gtest/gtest.h>

#include <string>

#include "model/model_testSupport.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

// Bytes that differ from block to block, a little over three blocks of them.
std::string pattern() {
    // The data is three full blocks plus 1234 bytes. Each byte is i * 7 plus i / 4093, truncated
    // to 8 bits, so equal offsets in different blocks usually hold different bytes.
    std::string bytes(3 * TBlockReader::kBlockSize + 1234, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return bytes;
}

TEST(BlockStream, ReaderGivesTheSourceBytesAcrossBlocksAndSeeks) {
    const std::string bytes = pattern();
    TMemoryStream source(bytes);
    // The reader starts at the source's current position, which is 10, not at 0.
    source.setPosition(10);
    TBlockReader reader(source);
    EXPECT_EQ(reader.position(), 10);
    EXPECT_EQ(reader.size(), static_cast<int64_t>(bytes.size()));

    // A read that crosses a block border, one larger than a block, fields after seeks back
    // and forth, and the end.
    const size_t border = TBlockReader::kBlockSize + 10;
    // This 8-byte read starts 3 bytes before a position just past the first block border, so it
    // spans two blocks.
    reader.setPosition(static_cast<int64_t>(border - 3));
    EXPECT_EQ(readBytes(reader, 8), bytes.substr(border - 3, 8));
    reader.setPosition(5);
    // A read longer than one block, starting near the beginning.
    EXPECT_EQ(readBytes(reader, TBlockReader::kBlockSize + 17), bytes.substr(5, TBlockReader::kBlockSize + 17));
    reader.seek(-4, TSeekOrigin::soEnd);
    EXPECT_EQ(reader.remaining(), 4);
    // The expected value assembles the last four bytes low byte first, so readInt32 is
    // little-endian.
    EXPECT_EQ(readInt32(reader), static_cast<int32_t>(static_cast<uint8_t>(bytes[bytes.size() - 4]) |
                                                      static_cast<uint8_t>(bytes[bytes.size() - 3]) << 8 |
                                                      static_cast<uint8_t>(bytes[bytes.size() - 2]) << 16 |
                                                      static_cast<uint8_t>(bytes[bytes.size() - 1]) << 24));
    char c = 0;
    // At the end, read returns 0 bytes. readByte throws instead, as does a seek before the start.
    EXPECT_EQ(reader.read(&c, 1), 0u);
    MODEL_EXPECT_THROW_MSG(readByte(reader), "Stream read error");
    MODEL_EXPECT_THROW_MSG(reader.seek(-1, TSeekOrigin::soBeginning), "Stream seek error");
    // The reader refuses writes.
    MODEL_EXPECT_THROW_MSG(writeByte(reader, 1), "Stream write error");
    // Reading leaves the source's bytes unchanged.
    EXPECT_EQ(source.bytes(), bytes);
}

TEST(BlockStream, WriterGathersUntilFlushOrAnyOtherCall) {
    const std::string bytes = pattern();
    TMemoryStream target;
    TBlockWriter writer(target);
    writeBytes(writer, bytes.substr(0, 100));
    // The first 100 bytes are still only in the writer's buffer.
    EXPECT_EQ(target.size(), 0) << "gathered";
    writeBytes(writer, bytes.substr(100, 2 * TBlockWriter::kBlockSize));  // larger than a block
    writeBytes(writer, bytes.substr(100 + 2 * TBlockWriter::kBlockSize));
    // Calling size() is not a write, so by the check on the next line the target holds every byte.
    EXPECT_EQ(writer.size(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(target.bytes(), bytes);
    writer.setPosition(2);
    writeInt32(writer, -1);
    // The -1 written at offset 2 is gathered, so the target still has the old bytes there.
    EXPECT_EQ(target.bytes().substr(2, 4), bytes.substr(2, 4)) << "not written before the flush";
    writer.flush();
    // After the flush, -1 appears as four 0xFF bytes.
    EXPECT_EQ(target.bytes().substr(2, 4), std::string(4, '\xFF'));
}

}  // namespace
}  // namespace qdat
