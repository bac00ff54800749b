#pragma once
// The orchestrator of a run: owns the project and the template, imports the files one after
// another, synchronizes and exports, each phase on a worker thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qdat {

class TKelvorProject;
class TImportTemplate;
class TImporterGeneric;
class TRecordSensor;
class TThread;

enum TParseState : uint8_t { psIdle, psImporting, psSynchronising, psExporting };

// A name ending in ".okp" in any letter case: a project file, read back whole instead of
// being imported as a data file.
bool isProjectFile(const std::string& path);

class TQDATParser {
public:
    using TErrorEvent = std::function<void(TQDATParser& sender, const std::string& msg)>;
    using TProgressEvent = std::function<void(TQDATParser& sender, float progress)>;
    using TStateChangeEvent =
        std::function<void(TQDATParser& sender, TParseState oldState, TParseState newState)>;
    using TFileImportedEvent =
        std::function<void(TQDATParser& sender, const std::string& filename, int32_t measurements)>;

    TProgressEvent onProgress;
    TErrorEvent onError;
    TErrorEvent onWarning;
    TStateChangeEvent onStateChange;
    TFileImportedEvent onFileImported;

    float maxSyncTimeDiff = 30.0f / 86400.0f;  // day fraction
    bool waitForThreads = false;
    bool skipPaused = true;
    bool ignoreErrors = false;
    // Off: the import is a probe for the default template. Every line is judged as usual, but
    // no measurements are kept, only which sensors got data, which is all the template needs.
    bool keepMeasurements = true;

    TQDATParser();
    TQDATParser(const TQDATParser&) = delete;
    TQDATParser& operator=(const TQDATParser&) = delete;
    ~TQDATParser();

    void clear();
    void addFile(const std::string& jsonFile);
    const std::string& getFile(int32_t index) const;
    int32_t fileCount() const { return static_cast<int32_t>(jsonFiles_.size()); }

    void importFiles();
    void synchronize();
    void exportToCSV(const std::string& filename, const std::string& valuesDelimiter,
                     const std::string& spectrumDelimiter, int32_t spectrumLength,
                     bool roundSpectrumChannels);
    void exportToOKP(const std::string& filename);
    void exportToGPX(const std::string& filename);
    void exportToGSF(const std::string& filename);
    // By extension; a name no writer takes reports that and ends in psIdle.
    void exportToFile(const std::string& filename);

    std::unique_ptr<TImportTemplate> createDefaultTemplate() const;
    int32_t getSpectrometerCount() const;

    TKelvorProject& kelvorProject() { return *kelvorProject_; }
    const TKelvorProject& kelvorProject() const { return *kelvorProject_; }
    TParseState parseState() const { return parseState_; }
    TImportTemplate* getTemplate() const { return template_.get(); }
    void setTemplate(std::unique_ptr<TImportTemplate> value);

    // What the run since the last importFiles lost: files not read to their end (missing,
    // unreadable, abandoned) and outputs not written whole (failed, refused, or without rows
    // while the project holds spectra). Read once the run is back in psIdle.
    int32_t filesNotReadToEnd() const { return filesNotReadToEnd_; }
    int32_t outputsNotWritten() const { return outputsNotWritten_; }

    // Without waitForThreads, workers end on their own; the caller drains their termination
    // notifications on the main thread (TThread::processPendingNotifications) until psIdle.

private:
    void setParseState(TParseState newState);
    bool hasSpectraToExport();
    void importNextFile();
    std::unique_ptr<TImporterGeneric> createImporter(const std::string& path, std::function<void()>& start);
    bool matchesSynchronizer(const std::string& eId);
    void runWorker(std::unique_ptr<TThread> worker, const std::function<void()>& start);
    void importerTerminated(bool readToEnd);
    void workerFinished();
    template <class TExporter>
    void startExport(std::unique_ptr<TExporter> exporter, const std::string& filename);

    std::vector<std::string> jsonFiles_;
    int32_t jsonFileIndex_ = 0;
    int32_t prevMeasurementCount_ = 0;
    std::unique_ptr<TKelvorProject> kelvorProject_;
    std::unique_ptr<TImportTemplate> template_;
    TParseState parseState_ = psIdle;
    int32_t filesNotReadToEnd_ = 0;
    int32_t outputsNotWritten_ = 0;
    std::vector<std::unique_ptr<TThread>> selfFreeing_;  // workers nobody waits for
    std::vector<const TRecordSensor*> dataSensors_;      // a probe's, in order of first data
};

}  // namespace qdat
