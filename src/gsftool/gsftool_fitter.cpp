#include "gsftool/gsftool_fitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_parallelFor.h"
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

TEnergySpectrum TGsfFitter::stabilizedRow(const TGSF& gsf, TGammaTools& tools, int32_t row,
                                          TGammaSpectra::TScratch& scratch) {
    const TGammaSpectrum& spectrum = gsf.getSpectra().withChannels(row, scratch);
    return gsf.hasBackground() ? tools.StabilizeAndSubtractBG(spectrum, gsf.getBGSpectrum())
                               : tools.Stabilize(spectrum, 1.0f);
}

void TGsfFitter::fitRows(TGsfFitTable& table, int32_t first, int32_t last, TGammaTools& tools,
                         TFitresults& results, TGammaSpectra::TScratch& scratch,
                         TRowFailure& failure) const {
    const size_t perRow = static_cast<size_t>(table.valuesPerRow());
    for (int32_t r = first; r < last; ++r) {
        try {
            const TEnergySpectrum energy = stabilizedRow(gsf_, tools, r, scratch);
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

    // Each worker's own calibration copy and results, made on its first block.
    std::vector<std::unique_ptr<TGammaTools>> tools(threads);
    std::vector<TFitresults> results(threads);
    std::vector<TGammaSpectra::TScratch> scratches(threads);
    std::vector<TRowFailure> failures(threads);  // the first of each worker's rows
    std::atomic<int32_t> rowsDone{0};
    TProgressThrottle throttle;
    TParallelFor team(threads - 1, "qdat-fit");
    team.run(static_cast<size_t>(rows), kBlockRows, [&](size_t first, size_t end, unsigned worker) {
        if (!tools[worker]) {
            tools[worker] = makeTools();
            results[worker] = TFitresults(static_cast<uint16_t>(tools[worker]->getNoOfSS()));
        }
        fitRows(table, static_cast<int32_t>(first), static_cast<int32_t>(end), *tools[worker], results[worker],
                scratches[worker], failures[worker]);
        const int32_t done = rowsDone.fetch_add(static_cast<int32_t>(end - first), std::memory_order_relaxed) +
                             static_cast<int32_t>(end - first);
        // Progress goes to the calling thread's console only: its own blocks report it.
        if (worker == 0 && progress && throttle.admit(static_cast<float>(done) / static_cast<float>(rows)))
            progress(static_cast<float>(done) / static_cast<float>(rows));
    });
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
