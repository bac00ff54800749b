#include "import/unit_lineReadAhead.h"

#include <algorithm>
#include <system_error>

namespace qdat {

namespace {

// Waking a waiting thread is dear on a virtual machine: a batch is large enough to make that
// rare, and small enough that the batches in flight stay in the processors' caches.
constexpr size_t cLinesPerBatch = 256;
constexpr size_t cBytesPerBatch = size_t{256} << 10;
// A line up to this long is moved out of the roomy buffer it was read into, into one of its
// own size: most lines of a survey are short, and the slot's buffer would otherwise keep the
// longest line's worth.
constexpr size_t cShortLine = 512;
// A buffer that once held a very long line goes back to the system, or the batches would keep
// many such lines' worth of memory to the end.
constexpr size_t cLargeBuffer = size_t{64} << 10;

size_t bytesOf(const std::string& text) { return text.capacity(); }
size_t bytesOf(const std::vector<float>& elements) { return elements.capacity() * sizeof(float); }

// Never allocates: a spare that finds no room is freed instead.
template <class TBuffer>
void keepSpare(std::vector<TBuffer>& spares, TBuffer& buffer) {
    if (bytesOf(buffer) <= cLargeBuffer && spares.size() < spares.capacity())
        spares.push_back(std::move(buffer));
    else
        TBuffer().swap(buffer);
}

// A spare into an empty buffer, if there is one.
template <class TBuffer>
void takeSpare(std::vector<TBuffer>& spares, TBuffer& buffer) {
    if (spares.empty()) return;
    buffer.swap(spares.back());
    spares.pop_back();
}

// The buffer goes to the spares of its own kind for one of the kind wanted, if there is one.
template <class TBuffer>
void trade(std::vector<TBuffer>& wanted, std::vector<TBuffer>& own, TBuffer& buffer) {
    if (wanted.empty()) return;
    keepSpare(own, buffer);
    takeSpare(wanted, buffer);
}

}  // namespace

namespace {

// Two batches per worker keep every worker busy while the importer takes a third.
size_t batchCount(unsigned workers) { return 2 * static_cast<size_t>(workers) + 1; }

}  // namespace

std::vector<std::unique_ptr<TLineReadAhead::TBatch>> TLineReadAhead::makeBatches(size_t count,
                                                                                 TLinePreparation preparation) {
    std::vector<std::unique_ptr<TBatch>> batches;
    for (size_t i = 0; i < count; ++i) {
        batches.push_back(std::make_unique<TBatch>());
        TBatch& batch = *batches.back();
        batch.lines.resize(cLinesPerBatch);
        // A batch holds no more buffers than lines, and one being replaced.
        batch.spare.longTexts.reserve(cLinesPerBatch + 1);
        batch.spare.shortTexts.reserve(cLinesPerBatch + 1);
        if (preparation == TLinePreparation::lpRead) batch.spare.elements.reserve(cLinesPerBatch + 1);
    }
    return batches;
}

TLineReadAhead::TLineReadAhead(TTextReader& reader, TLinePreparation preparation, unsigned workers)
    : reader_(reader),
      preparation_(preparation),
      buffersByKind_(workers > 0),
      batches_(makeBatches(batchCount(workers), preparation)),
      pipeline_(batches_.size(), workers,
                {.read = [this](size_t slot) { return fill(*batches_[slot]); },
                 .prepare = [this](size_t slot, unsigned) { prepare(*batches_[slot]); },
                 .threadName = "qdat-lines"}) {}

TLineReadAhead::~TLineReadAhead() = default;

// A batch that ends in an error holds the lines read before it and raises it after them.
bool TLineReadAhead::fill(TBatch& batch) {
    if (readerDone_) return false;
    batch.count = 0;
    batch.last = false;
    batch.error = nullptr;
    size_t bytes = 0;
    try {
        while (batch.count < batch.lines.size() && bytes < cBytesPerBatch) {
            TPreparedLine& line = batch.lines[batch.count];
            if (!readInto(batch, line)) {
                batch.last = true;
                break;
            }
            line.position = reader_.position();
            line.end = reader_.lineEnd();
            bytes += line.text.size();
            ++batch.count;
        }
    } catch (...) {
        batch.error = std::current_exception();
        batch.last = true;
    }
    readerDone_ = batch.last;
    return batch.count > 0 || batch.error;
}

// A line that the reader shows to be short goes to a short buffer, any other to a long one;
// one that turns out short all the same moves to a short buffer.
bool TLineReadAhead::readInto(TBatch& batch, TPreparedLine& line) {
    TSpareBuffers& spare = batch.spare;
    std::string& text = line.text;
    if (bytesOf(text) > cLargeBuffer) std::string().swap(text);
    if (!buffersByKind_) return reader_.readLine(text);
    const bool hasLong = text.capacity() > cShortLine;
    const bool shortNext = reader_.nextLineEndsWithin(cShortLine);
    if (shortNext && hasLong)
        trade(spare.shortTexts, spare.longTexts, text);
    else if (!shortNext && !hasLong)
        trade(spare.longTexts, spare.shortTexts, text);
    if (!reader_.readLine(text)) return false;
    if (text.size() <= cShortLine && text.capacity() > cShortLine) {
        std::string fitting;
        takeSpare(spare.shortTexts, fitting);
        fitting.assign(text);
        text.swap(fitting);
        keepSpare(spare.longTexts, fitting);
    }
    return true;
}

void TLineReadAhead::prepare(TBatch& batch) const {
    for (size_t i = 0; i < batch.count; ++i) prepareLine(batch.lines[i], preparation_, batch.spare);
}

// Only lines with arrays keep an elements buffer: the others give theirs to the next one.
void TLineReadAhead::prepareLine(TPreparedLine& line, TLinePreparation preparation, TSpareBuffers& spare) {
    constexpr size_t largeMembers = cLargeBuffer / sizeof(TOrdinaryMeasurement::TMember);
    line.ordinary = false;
    if (line.text.empty() || preparation == TLinePreparation::lpNone) return;
    try {
        if (preparation == TLinePreparation::lpScan) {
            line.ordinary = scanOrdinaryMeasurement(line.text, line.parts.eId);
            return;
        }
        std::vector<float>& elements = line.parts.elements;
        if (bytesOf(elements) > cLargeBuffer) std::vector<float>().swap(elements);
        // A short line holds few channels if any: it makes do without a spare.
        if (elements.capacity() == 0 && line.text.size() > cShortLine) takeSpare(spare.elements, elements);
        if (line.parts.members.capacity() > largeMembers) std::vector<TOrdinaryMeasurement::TMember>().swap(line.parts.members);
        line.ordinary = readOrdinaryMeasurement(line.text, line.parts);
        if ((!line.ordinary || elements.empty()) && elements.capacity() != 0) {
            elements.clear();
            keepSpare(spare.elements, elements);
        }
    } catch (const std::exception&) {
        line.ordinary = false;  // out of memory: the importer takes the line the general way
    }
}

TPreparedLine* TLineReadAhead::next() {
    for (;;) {
        if (current_) {
            TBatch& batch = *batches_[*current_];
            if (position_ < batch.count) return &batch.lines[position_++];
            if (batch.error) std::rethrow_exception(batch.error);
            if (batch.last) return nullptr;
            pipeline_.release(*current_);
        }
        current_ = pipeline_.take();
        position_ = 0;
        if (!current_) return nullptr;
    }
}

}  // namespace qdat
