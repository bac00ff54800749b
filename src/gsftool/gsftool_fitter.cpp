#include "gsftool/gsftool_fitter.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_progressThrottle.h"
#include "platform/platform_thread.h"

namespace qdat {

namespace {

// Rows a worker takes at a time: large enough that handing them out costs nothing, small
// enough that the workers end together.
constexpr int32_t kBlockRows = 256;
// A fit costs the cube of the number of standard spectra per row; calibrations have a handful.
// A file claiming hundreds would keep the fit busy for hours.
constexpr int kMaxStandardSpectra = 64;

struct TStandardWindow {
    int32_t code;
    TWAWindow window;  // energy channels of 10 keV, upper one excluded
};

// The windows of the classic window method (K 1370-1570 keV, U 1660-1860 keV, Th 2410-2810 keV,
// Cs 600-720 keV) and, for the cosmic component, the rest of the scale above thorium.
constexpr TStandardWindow kStandardWindows[] = {
    {kNuclideK40, {137, 157}},   {kNuclideU238, {166, 186}}, {kNuclideTh232, {241, 281}},
    {kNuclideCs137, {60, 72}},   {kNuclideCosmics, {281, 299}},
};

}  // namespace

TGsfFitTable::TGsfFitTable(int32_t rows, int32_t nuclides)
    : status(static_cast<size_t>(rows), TRowFit::rfSolved),
      rows_(rows),
      nuclides_(nuclides),
      values_(static_cast<size_t>(rows) * static_cast<size_t>(2 * nuclides + 4),
              std::numeric_limits<float>::quiet_NaN()) {}

TWAWindow TGsfFitter::standardWindow(int32_t nuclideCode) {
    for (const TStandardWindow& w : kStandardWindows)
        if (w.code == nuclideCode) return w.window;
    return {0, 0};
}

unsigned TGsfFitter::usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

TGsfFitter::TGsfFitter(const TGSF& gsf, const TGsfFitOptions& options) : gsf_(gsf), options_(options) {
    const TGammaTools& tools = *gsf.gammaTools();
    if (tools.getNoOfSS() == 0) throw EQdatError("The file's calibration has no standard spectra to fit with.");
    if (tools.getNoOfSS() > kMaxStandardSpectra)
        throw EQdatError("The file's calibration has " + std::to_string(tools.getNoOfSS()) +
                         " standard spectra; the fit takes at most " + std::to_string(kMaxStandardSpectra) + ".");
    if (tools.getMCAchannels() < 2) throw EQdatError("The file's calibration has no MCA channels.");
    if (options_.mode != fmChiSquared && options_.mode != fmNNLS && options_.mode != fmWindows)
        throw EQdatError("Unknown fit method.");
    if (options_.mode == fmWindows) {
        for (int j = 0; j < tools.getNoOfSS(); ++j) {
            const int32_t code = tools.getNuclideCode(j);
            if (standardWindow(code).upperLevel == 0)
                throw EQdatError("The window method has no energy window for " + nuclideCodeToName(code) +
                                 " (code " + std::to_string(code) + ").");
        }
    }
    // The background's sum is cached on first use: taken here, before any thread reads it.
    static_cast<void>(gsf.hasBackground());
}

std::unique_ptr<TGammaTools> TGsfFitter::makeTools() const {
    auto tools = std::make_unique<TGammaTools>();
    tools->copyFrom(*gsf_.gammaTools());
    if (options_.mode == fmWindows) {
        for (int j = 0; j < tools->getNoOfSS(); ++j) tools->setWAWindow(j, standardWindow(tools->getNuclideCode(j)));
    }
    return tools;
}

TEnergySpectrum TGsfFitter::stabilizedRow(const TGSF& gsf, TGammaTools& tools, int32_t row) {
    const TGammaSpectrum& spectrum = *gsf.spectrum(row);
    return gsf.hasBackground() ? tools.StabilizeAndSubtractBG(spectrum, gsf.getBGSpectrum())
                               : tools.Stabilize(spectrum, 1.0f);
}

void TGsfFitter::fitRows(TGsfFitTable& table, int32_t first, int32_t last, TGammaTools& tools,
                         TFitresults& results, TRowFailure& failure) const {
    const size_t perRow = static_cast<size_t>(table.valuesPerRow());
    for (int32_t r = first; r < last; ++r) {
        try {
            const TEnergySpectrum energy = stabilizedRow(gsf_, tools, r);
            tools.fit(energy, gsf_.spectrum(r)->livetime, options_.mode, &results);
            const TSingleArray values = tools.getFitresultsAsValues(results, false, false, false);
            std::copy_n(values.begin(), std::min(values.size(), perRow), table.row(r));
            // A fit without a solution reports an infinite chi-square.
            if (!std::isfinite(results.Chi2)) table.status[static_cast<size_t>(r)] = TRowFit::rfUnsolved;
        } catch (...) {
            table.status[static_cast<size_t>(r)] = TRowFit::rfFailed;
            std::fill_n(table.row(r), perRow, std::numeric_limits<float>::quiet_NaN());
            if (failure.row < 0) failure = {r, TThread::currentExceptionMessage()};
        }
    }
}

TGsfFitTable TGsfFitter::run(const TFitProgress& progress) const {
    const int32_t rows = gsf_.rows();
    TGsfFitTable table(rows, gsf_.gammaTools()->getNoOfSS());
    const int32_t blocks = (rows + kBlockRows - 1) / kBlockRows;
    const unsigned threads = std::clamp<unsigned>(options_.threads ? options_.threads : usableCores(), 1,
                                                  static_cast<unsigned>(std::max(blocks, 1)));

    std::atomic<int32_t> nextBlock{0};
    std::atomic<int32_t> rowsDone{0};
    std::mutex mutex;
    std::condition_variable ended;
    unsigned running = threads;
    std::vector<TRowFailure> failures(threads);  // the first of each worker's rows
    std::vector<std::exception_ptr> fatal(threads);

    const auto worker = [&](unsigned index) {
        try {
            const std::unique_ptr<TGammaTools> tools = makeTools();
            TFitresults results(static_cast<uint16_t>(tools->getNoOfSS()));
            for (int32_t b; (b = nextBlock.fetch_add(1)) < blocks;) {
                const int32_t first = b * kBlockRows;
                const int32_t last = std::min(rows, first + kBlockRows);
                fitRows(table, first, last, *tools, results, failures[index]);
                rowsDone.fetch_add(last - first, std::memory_order_relaxed);
            }
        } catch (...) {
            fatal[index] = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    } catch (...) {
        // No further thread could start: the rows go to those that did.
        const std::lock_guard lock(mutex);
        running -= threads - static_cast<unsigned>(pool.size());
        if (pool.empty()) throw;
    }
    {
        TProgressThrottle throttle;
        std::unique_lock lock(mutex);
        while (running > 0) {
            ended.wait_for(lock, std::chrono::milliseconds(TProgressThrottle::intervalMs));
            if (running == 0 || !progress) continue;
            const float done = rows > 0 ? static_cast<float>(rowsDone.load()) / static_cast<float>(rows) : 1.0f;
            if (!throttle.admit(done)) continue;
            lock.unlock();  // the console may be slow; workers must not wait for it to end
            progress(done);
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : fatal)
        if (e) std::rethrow_exception(e);
    if (progress) progress(1.0f);

    for (const TRowFit s : table.status) {
        table.unsolvedRows += s == TRowFit::rfUnsolved;
        table.failedRows += s == TRowFit::rfFailed;
    }
    for (const TRowFailure& f : failures) {
        if (f.row >= 0 && (table.firstFailedRow < 0 || f.row < table.firstFailedRow)) {
            table.firstFailedRow = f.row;
            table.firstFailure = f.message;
        }
    }
    return table;
}

void storeFitResults(TGSF& gsf, const TGsfFitTable& table, bool asPPM) {
    // The unit is one setting of every result grid: the grids held already are converted to
    // it, the new values are written in it.
    gsf.setConcUnits(asPPM, false);
    gsf.InitializeOutputGrid();
    TMPA& output = gsf.getOutput();
    const TStringList headers = output.getHeaders();
    const int32_t rows = std::min(gsf.rows(), table.rows());
    output.Initialize(headers, rows);
    const int32_t own = gsf.cols();
    const int32_t fitted = std::min(table.valuesPerRow(), output.cols() - own);
    std::vector<float> factor(static_cast<size_t>(fitted));
    for (int32_t k = 0; k < fitted; ++k) factor[static_cast<size_t>(k)] = gsf.gammaTools()->fitValueFactor(k, asPPM);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < own; ++c) output.setValue(c, r, gsf.value(c, r));
        const float* values = table.row(r);
        for (int32_t k = 0; k < fitted; ++k) output.setValue(own + k, r, values[k] * factor[static_cast<size_t>(k)]);
        output.SetValid(r, gsf.IsValid(r));
        output.SetTag(r, gsf.IsTagged(r), gsf.GetReason(r));
    }
}

void saveGsfReplacing(TGSF& gsf, const std::string& fileName) {
    try {
        gsf.SaveAs(fileName);
    } catch (const std::exception&) {
        gsf.Filename = fileName;
        throw EQdatError(writingFailedMessage(fileName));
    }
    gsf.Filename = fileName;
}

}  // namespace qdat
