#pragma once
// Reads a project file back into a project. The file is not parsed as one document: its bytes
// stream through a window, braces are counted outside strings, the top-level keys select the
// sections, and each record object (one level inside the top-level object) is parsed alone,
// turned into records and freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/unit_importerGeneric.h"

namespace qdat {

class TStream;

// The part of the file the reader is in, selected by the top-level key.
enum TFileSection : uint8_t {
    fsNone = 0,  // any other key ("file_content")
    fsSystem = 1,
    fsSets = 2,
    fsSensors = 3,
    fsUnits = 4,
    fsQuantities = 5,
    fsMeasurements = 6,
    fsOCFFiles = 7,
    fsDate = 8,
    fsVersion = 9,
};

// The section of a key as it stands in the file, double quotes included; characters up to
// U+0020 around it are ignored.
TFileSection sectionOfKey(std::string_view key);

class TImporterOKP : public TImporterGeneric {
public:
    // Created suspended; okpFile empty.
    TImporterOKP();
    explicit TImporterOKP(TKelvorProject* kelvorProject);
    ~TImporterOKP() override;

    // Bytes read at a time. The window grows for a longer record object, up to
    // maxRecordSize; a longer record, or a longer top-level value, stops the reading.
    static constexpr size_t windowSize = 65536;
    size_t maxRecordSize = size_t{16} << 20;
    // Threads that turn measurement records into measurements while the file is scanned;
    // none: the reading does it itself.
    unsigned readAheadWorkers = 2;
    // Off: every measurement record is read through the JSON value tree. Both ways give the
    // same project; tests and the fuzzer compare them.
    bool useFastPath = true;

    // Stores the path and starts the thread.
    void start(const std::string& okpFile);
    const std::string& okpFile() const { return okpFile_; }

    // The thread body's work on an open stream, run on the calling thread (tests, fuzzing,
    // in-memory files). `fileName` is used in messages.
    void importStream(TStream& stream, const std::string& fileName);

protected:
    void execute() override;

private:
    class TReading;

    bool openFile();
    // True when the reading got to the end of the file.
    bool parseFile(TStream& stream);

    std::string okpFile_;
    std::string fileName_;  // last component of okpFile_, for messages
    std::unique_ptr<TStream> fileStream_;
};

}  // namespace qdat
