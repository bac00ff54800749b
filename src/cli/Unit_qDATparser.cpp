/*
 * Runs one job in phases (import, synchronize, export), each on a worker thread started through
 * runWorker, with parseState_ and onStateChange tracking the phase. importFiles resets the run,
 * then importNextFile and importerTerminated call each other once per file until the last file
 * sets psIdle. synchronize and every export end through workerFinished, or at once with an error
 * when there is nothing to work on. The loss counters filesNotReadToEnd_ and outputsNotWritten_
 * only grow between two calls of importFiles. Without waitForThreads, workers live in selfFreeing_
 * until their termination notification removes them.
 */
#include "cli/Unit_qDATparser.h"

#include <algorithm>

#include "export/unit_exporterCSV.h"
#include "export/unit_exporterGPX.h"
#include "export/unit_exporterGSF.h"
#include "export/unit_exporterOKP.h"
#include "import/unit_importTemplate.h"
#include "import/unit_importerJSON.h"
#include "import/unit_templateProbe.h"
#include "import/unit_importerOKP.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_asciiText.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "sync/unit_synchronizer.h"

namespace qdat {

// The extension is lower-cased before comparing, so "Run.OKP" gives ".okp" and counts as a project
// file.
bool isProjectFile(const std::string& path) { return lowerAscii(extractFileExt(path)) == ".okp"; }

TQDATParser::TQDATParser() : kelvorProject_(std::make_unique<TKelvorProject>()) {}

TQDATParser::~TQDATParser() {
    // Workers nobody waited for hold the project by reference: let them end first.
    for (auto& worker : selfFreeing_) worker->waitFor();
}

// The template and the two loss counters are left as they are; importFiles resets the counters.
void TQDATParser::clear() {
    kelvorProject_->clear();
    prevMeasurementCount_ = 0;
    jsonFiles_.clear();
    dataSensors_.clear();
}

void TQDATParser::addFile(const std::string& jsonFile) { jsonFiles_.push_back(jsonFile); }

const std::string& TQDATParser::getFile(int32_t index) const {
    // Both ends are checked, so -1 and fileCount() throw instead of reading outside jsonFiles_.
    if (index < 0 || index >= fileCount()) throw EQdatError("Index out of bounds in TQDATParser.getFile");
    return jsonFiles_[static_cast<size_t>(index)];
}

void TQDATParser::setTemplate(std::unique_ptr<TImportTemplate> value) { template_ = std::move(value); }

void TQDATParser::setParseState(TParseState newState) {
    // The old state is kept for the handler, which already sees the new one through parseState();
    // setting the same state again notifies no one.
    const TParseState oldState = parseState_;
    parseState_ = newState;
    if (onStateChange && oldState != newState) onStateChange(*this, oldState, newState);
}

// Starts a worker. With waitForThreads the call returns once the worker, and everything its
// termination notification started, has ended; otherwise the worker frees itself after its
// notification has run on the main thread.
void TQDATParser::runWorker(std::unique_ptr<TThread> worker, const std::function<void()>& start) {
    if (waitForThreads) {
        start();
        worker->waitFor();
        return;
    }
    // The raw pointer is taken before ownership moves into selfFreeing_, because the wrapped
    // notification has to find the worker by address.
    TThread* raw = worker.get();
    auto notification = std::move(raw->onTerminate);
    // The caller's notification runs first, and only then is the worker dropped from selfFreeing_.
    raw->onTerminate = [this, notification](TThread& sender) {
        if (notification) notification(sender);
        auto it = std::find_if(selfFreeing_.begin(), selfFreeing_.end(),
                               [&](const auto& w) { return w.get() == &sender; });
        if (it != selfFreeing_.end()) selfFreeing_.erase(it);
    };
    // The worker joins selfFreeing_ before start() runs, so its notification finds it there.
    selfFreeing_.push_back(std::move(worker));
    start();
}

void TQDATParser::importFiles() {
    // Every per-run counter starts again at zero, so a second run does not add to the first run's
    // losses.
    jsonFileIndex_ = 0;
    prevMeasurementCount_ = 0;
    filesNotReadToEnd_ = 0;
    outputsNotWritten_ = 0;
    kelvorProject_->clear();
    dataSensors_.clear();
    // Project files bring their own sets.
    if (!std::all_of(jsonFiles_.begin(), jsonFiles_.end(), isProjectFile)) {
        // All data files of the run share this one set with id 0.
        auto set = std::make_unique<TRecordSet>();
        set->id = 0;
        set->sLabel = "Imported data.";
        set->description = "Data imported by the qDAT parser.";
        kelvorProject_->sets.push_back(std::move(set));
    }
    // The state changes before the first file starts, so observers see psImporting before any
    // progress report.
    setParseState(psImporting);
    importNextFile();
}

// The project file reader takes the file whole; a probe's reader only notes its sensors.
std::unique_ptr<TImporterGeneric> TQDATParser::createImporter(const std::string& path, std::function<void()>& start) {
    if (isProjectFile(path)) {
        // Without keepMeasurements the probe reader only records sensors in dataSensors_, which
        // createDefaultTemplate reads later.
        std::unique_ptr<TImporterOKP> reader =
            keepMeasurements ? std::make_unique<TImporterOKP>(kelvorProject_.get())
                             : std::make_unique<TProbeOKP>(kelvorProject_.get(), dataSensors_);
        // The lambda holds a raw pointer and a copy of the path; it is called only after runWorker
        // has taken ownership of the reader.
        start = [raw = reader.get(), path] { raw->start(path); };
        return reader;
    }
    std::unique_ptr<TImporterJSON> importer =
        keepMeasurements ? std::make_unique<TImporterJSON>(kelvorProject_.get())
                         : std::make_unique<TProbeJSON>(kelvorProject_.get(), dataSensors_);
    // These settings exist only for data files; a project file reader gets none of them.
    importer->skipPaused = skipPaused;
    importer->importTemplate = template_.get();
    importer->fileNr = jsonFileIndex_;
    // With ignoreErrors the line error limit is set to the largest int32_t, so in practice no
    // count of bad lines ends the read.
    if (ignoreErrors) importer->maxLineErrorCount = 2147483647;
    start = [raw = importer.get(), path] { raw->start(path); };
    return importer;
}

void TQDATParser::importNextFile() {
    if (jsonFileIndex_ >= fileCount()) return;
    std::function<void()> start;
    std::unique_ptr<TImporterGeneric> importer = createImporter(jsonFiles_[static_cast<size_t>(jsonFileIndex_)], start);
    // With ignoreErrors no handler is set here, so line errors are not passed on to onError.
    if (!ignoreErrors) {
        importer->onError = [this](TImporterGeneric&, uint32_t, const std::string& msg) {
            if (onError) onError(*this, msg);
        };
    }
    // This notification is set before runWorker, which wraps it instead of replacing it.
    importer->onTerminate = [this](TThread& sender) {
        importerTerminated(static_cast<TImporterGeneric&>(sender).readToEnd());
    };
    importer->onProgress = [this](TImporterGeneric&, float progress) {
        // Progress covers the whole run: at 0.5 through file index 1 of 4 it reports (0.5 + 1) / 4
        // = 0.375.
        if (onProgress) onProgress(*this, (progress + float(jsonFileIndex_)) / float(fileCount()));
    };
    runWorker(std::move(importer), start);
}

void TQDATParser::importerTerminated(bool readToEnd) {
    if (!readToEnd) ++filesNotReadToEnd_;
    if (onProgress) onProgress(*this, float(jsonFileIndex_ + 1) / float(fileCount()));
    // The number reported is this file's share: if 10 measurements were there before and 25 are
    // there now, the file brought 15.
    const auto count = static_cast<int32_t>(kelvorProject_->measurements.size());
    if (onFileImported)
        onFileImported(*this, jsonFiles_[static_cast<size_t>(jsonFileIndex_)], count - prevMeasurementCount_);
    prevMeasurementCount_ = count;
    // The next file starts from inside this notification; after the last file the phase ends in
    // psIdle.
    if (jsonFileIndex_ < fileCount() - 1) {
        ++jsonFileIndex_;
        importNextFile();
    } else {
        setParseState(psIdle);
    }
}

bool TQDATParser::matchesSynchronizer(const std::string& eId) {
    // Without a template nothing matches, so synchronize then finds no quantity and exports
    // require none.
    if (!template_) return false;
    try {
        return template_->matchesId(eId, template_->synchronizer);
    } catch (const EQdatError& e) {  // a pattern that hits the match limit
        if (onError) onError(*this, e.what());
        return false;
    }
}

// Sync and every export end here, reporting full progress before the state returns to psIdle.
void TQDATParser::workerFinished() {
    if (onProgress) onProgress(*this, 1.0f);
    setParseState(psIdle);
}

void TQDATParser::synchronize() {
    setParseState(psSynchronising);
    auto synchronizer = std::make_unique<TSynchronizer>(*kelvorProject_);
    synchronizer->maxTimeDifference = maxSyncTimeDiff;
    synchronizer->onProgress = [this](TSynchronizer&, float progress) {
        if (onProgress) onProgress(*this, progress);
    };
    synchronizer->onError = [this](TSynchronizer&, const std::string& msg) {
        if (onError) onError(*this, msg);
    };
    synchronizer->onWarning = [this](TSynchronizer&, const std::string& msg) {
        if (onWarning) onWarning(*this, msg);
    };
    synchronizer->onTerminate = [this](TThread&) { workerFinished(); };
    // A project file brings its synchronized set, whose values stay as they are: its readings
    // of other sensors were not written, and its imported values only to their accuracy. New
    // values (of data files read with it) join that set, so running a project file again
    // adds no set.
    if (!kelvorProject_->sets.empty() && kelvorProject_->sets.back()->synchronized)
        synchronizer->outputSet = kelvorProject_->sets.back().get();
    // The loop does not stop at the first hit, so when several spectrum quantities match, the last
    // one is used.
    for (const auto& quantity : kelvorProject_->quantities)
        if (quantity->isSpectrum() && quantity->sensor && matchesSynchronizer(quantity->sensor->eId))
            synchronizer->syncQuantity = quantity.get();
    // Without a quantity to sync on, no worker is started: the error is reported and the phase
    // ends through workerFinished all the same.
    if (!synchronizer->syncQuantity) {
        if (onError)
            onError(*this, "The spectra specified in the template were not found, unable to synchronize the project.");
        synchronizer.reset();
        workerFinished();
        return;
    }
    TSynchronizer* raw = synchronizer.get();
    runWorker(std::move(synchronizer), [raw] { raw->start(); });
}

template <class TExporter>
void TQDATParser::startExport(std::unique_ptr<TExporter> exporter, const std::string& filename) {
    exporter->onProgress = [this](TExporterGeneric&, float progress) {
        if (onProgress) onProgress(*this, progress);
    };
    exporter->onError = [this](TExporterGeneric&, const std::string& msg) {
        if (onError) onError(*this, msg);
    };
    exporter->onTerminate = [this](TThread& sender) {
        // The output counts as lost before workerFinished moves the state to psIdle, so the
        // counter is already up to date when observers see psIdle.
        if (!static_cast<TExporterGeneric&>(sender).succeeded()) ++outputsNotWritten_;
        workerFinished();
    };
    TExporter* raw = exporter.get();
    runWorker(std::move(exporter), [raw, filename] { raw->start(filename); });
}

namespace {

// Fills an exporter's selection: the matching spectra are required; optionally every quantity
// of the project is exported.
template <class TExporter, class TMatch>
void selectQuantities(TExporter& exporter, const TKelvorProject& project, TMatch matches,
                      bool exportAll) {
    // Only spectrum quantities whose sensor matches the template's synchronizer become required.
    for (TRecordQuantity* q : project.getSpectrumQuantities())
        if (q->sensor && matches(q->sensor->eId)) exporter.requiredQuantities().push_back(q);
    // With exportAll every quantity of the project is selected for export, spectra included.
    if (exportAll)
        for (const auto& q : project.quantities) exporter.exportedQuantities().push_back(q.get());
}

}  // namespace

// Reports a project without spectrum quantities and ends the phase; true when there are some.
bool TQDATParser::hasSpectraToExport() {
    // This is called after psExporting has been set, so a refused export still shows the change
    // from psExporting to psIdle.
    if (!kelvorProject_->getSpectrumQuantities().empty()) return true;
    ++outputsNotWritten_;
    if (onError) onError(*this, "No spectra found, unable to export.");
    setParseState(psIdle);
    return false;
}

void TQDATParser::exportToCSV(const std::string& filename, const std::string& valuesDelimiter,
                              const std::string& spectrumDelimiter, int32_t spectrumLength,
                              bool roundSpectrumChannels) {
    setParseState(psExporting);
    if (!hasSpectraToExport()) return;
    auto exporter = std::make_unique<TExporterCSV>(*kelvorProject_);
    selectQuantities(*exporter, *kelvorProject_, [this](const std::string& id) { return matchesSynchronizer(id); }, true);
    exporter->valuesDelimiter = valuesDelimiter;
    exporter->spectrumDelimiter = spectrumDelimiter;
    // The length is passed on unchanged; the extension table passes -1.
    exporter->spectrumlength = spectrumLength;
    exporter->roundSpectrumChannels = roundSpectrumChannels;
    startExport(std::move(exporter), filename);
}

void TQDATParser::exportToOKP(const std::string& filename) {
    setParseState(psExporting);
    // Unlike CSV and GSF, a project file is written even when the project holds no spectra.
    auto exporter = std::make_unique<TExporterOKP>(*kelvorProject_);
    selectQuantities(*exporter, *kelvorProject_, [this](const std::string& id) { return matchesSynchronizer(id); }, true);
    startExport(std::move(exporter), filename);
}

void TQDATParser::exportToGPX(const std::string& filename) {
    setParseState(psExporting);
    auto exporter = std::make_unique<TExporterGPX>(*kelvorProject_);
    // exportAll is false here, so only the required spectrum quantities are selected.
    selectQuantities(*exporter, *kelvorProject_, [this](const std::string& id) { return matchesSynchronizer(id); }, false);
    startExport(std::move(exporter), filename);
}

void TQDATParser::exportToGSF(const std::string& filename) {
    setParseState(psExporting);
    if (!hasSpectraToExport()) return;
    auto exporter = std::make_unique<TExporterGSF>(*kelvorProject_);
    selectQuantities(*exporter, *kelvorProject_, [this](const std::string& id) { return matchesSynchronizer(id); }, true);
    startExport(std::move(exporter), filename);
}

namespace {

struct TOutputFormat {
    const char* extension;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*run)(TQDATParser& parser, const std::string& filename);
};

// One table of output formats: extension (lower case) and the export it starts.
const TOutputFormat kOutputFormats[] = {
    {".csv", [](TQDATParser& p, const std::string& f) { p.exportToCSV(f, ";", ",", -1, true); }},
    {".okp", [](TQDATParser& p, const std::string& f) { p.exportToOKP(f); }},
    {".gpx", [](TQDATParser& p, const std::string& f) { p.exportToGPX(f); }},
    {".gsf", [](TQDATParser& p, const std::string& f) { p.exportToGSF(f); }},
};

}  // namespace

// A name without a writer is an export that fails at once: the error names the file, and the
// phase ends in psIdle as every export does, so the outputs after it are still written.
void TQDATParser::exportToFile(const std::string& filename) {
    // Lower-casing makes "OUT.CSV" pick the same writer as "out.csv"; the first entry that matches
    // is used.
    const std::string ext = lowerAscii(extractFileExt(filename));
    for (const auto& format : kOutputFormats)
        if (ext == format.extension) {
            format.run(*this, filename);
            return;
        }
    // Entering psExporting before psIdle gives observers the same pair of state changes as a real
    // export.
    setParseState(psExporting);
    ++outputsNotWritten_;
    if (onError) onError(*this, "No writer for the file type of " + extractFileName(filename) + ", unable to export.");
    setParseState(psIdle);
}

namespace {

// The sensors of the data records, each once, in the order they first appear.
std::vector<const TRecordSensor*> dataSensorsOf(const TKelvorProject& project) {
    std::vector<const TRecordSensor*> sensors;
    for (const auto& measurement : project.measurements) appendDataSensors(*measurement, sensors);
    return sensors;
}

}  // namespace

std::unique_ptr<TImportTemplate> TQDATParser::createDefaultTemplate() const {
    auto tmpl = std::make_unique<TImportTemplate>();
    const TKelvorProject& project = *kelvorProject_;
    std::vector<std::string> usedIds;
    // A probe run keeps no measurements, so its sensors come from dataSensors_; otherwise they are
    // taken from the measurements kept.
    for (const TRecordSensor* sensor : keepMeasurements ? dataSensorsOf(project) : dataSensors_) {
        // Sensors of class "Kelvor" never go into the template; each other eId is kept once, in
        // order of first data.
        if (sensor->classID == "Kelvor") continue;
        if (std::find(usedIds.begin(), usedIds.end(), sensor->eId) == usedIds.end()) usedIds.push_back(sensor->eId);
    }
    auto isUsed = [&](const TRecordSensor* sensor) {
        return sensor && std::find(usedIds.begin(), usedIds.end(), sensor->eId) != usedIds.end();
    };
    // The first quantity whose sensor is a spectrometer gives the synchronizer id; if there is
    // none, the id is left as it is.
    for (const auto& quantity : project.quantities)
        if (quantity->sensor && quantity->sensor->classID == "Spectrometer") {
            tmpl->synchronizer = quantity->sensor->eId;
            break;
        }
    for (const auto& sensor : project.sensors)
        if (isUsed(sensor.get())) tmpl->sensors.push_back(sensor->clone());
    for (const auto& quantity : project.quantities) {
        if (!isUsed(quantity->sensor)) continue;
        auto entry = std::make_unique<TRecordTemplateQuantity>();
        // The quantity is copied through its JSON form; when it gives none, the entry keeps its
        // default values.
        if (auto json = quantity->asJSONValue()) entry->readFromJSON(*json);
        entry->displayData = true;
        for (const auto& sensor : tmpl->sensors)
            if (sensor->isIdentical(*quantity->sensor)) entry->sensor = sensor.get();
        const TRecordUnit* unit = quantity->qUnit;
        // The unit is rebuilt from its two labels; a quantity without a unit gets one with empty
        // labels.
        entry->qUnit = tmpl->addUnit(std::make_unique<TRecordUnit>(unit ? unit->uLabel : std::string(),
                                                                    unit ? unit->uLabelEx : std::string()));
        tmpl->quantities.push_back(std::move(entry));
    }
    return tmpl;
}

int32_t TQDATParser::getSpectrometerCount() const {
    // Only sensors whose class is exactly "Spectrometer" are counted, in the project's sensor
    // list.
    return static_cast<int32_t>(std::count_if(
        kelvorProject_->sensors.begin(), kelvorProject_->sensors.end(),
        [](const auto& s) { return s->classID == "Spectrometer"; }));
}

}  // namespace qdat
