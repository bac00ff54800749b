#include "gsftool/gsftool_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <exception>

#include <sys/wait.h>
#include <unistd.h>

#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_fitter.h"
#include "gsftool/gsftool_mapPicture.h"
#include "platform/platform_error.h"
#include "platform/platform_numberText.h"
#include "platform/platform_parallelFor.h"
#include "platform/platform_thread.h"

namespace qdat {

namespace {

std::string metres(double m) { return formatNumber("0.0", m) + " m"; }

// Two significant digits, rounded down: 49.9 m becomes 49 m, 212 m 210 m.
double roundedCell(double cell) {
    if (!(cell > 0)) return cell;
    const double unit = std::pow(10.0, std::floor(std::log10(cell)) - 1);
    return std::floor(cell / unit) * unit;
}

}  // namespace

std::string mapFileStem(const std::string& name) {
    std::string stem;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        stem += plain ? c : '_';
    }
    if (stem.empty() || stem[0] == '.') stem.insert(stem.begin(), '_');
    return stem;
}

bool TGsfMap::unplaced(const TGSF& gsf, int32_t row, int32_t latitudeColumn, int32_t longitudeColumn) {
    if ((gsf.GetReason(row) & TGSF::kMissingValuesReason) != 0) return true;
    const double lat = gsf.value(latitudeColumn, row), lon = gsf.value(longitudeColumn, row);
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 360) return true;
    return lat == 0 && lon == 0;
}

TGsfMap::TGsfMap(const TGSF& gsf, const std::string& fileName, const TMapOptions& options) : options_(options) {
    const int32_t lat = TGsfFitCSV::positionColumn(gsf, TGsfFitCSV::psLatitude);
    const int32_t lon = TGsfFitCSV::positionColumn(gsf, TGsfFitCSV::psLongitude);
    if (lat < 0 || lon < 0)
        throw EQdatError(fileName + " has no latitude and longitude columns: there is nothing to map." +
                         (TGsfFitCSV::positionColumn(gsf, TGsfFitCSV::psDepth) >= 0 ? " (A borehole file has depths.)"
                                                                                      : ""));
    for (int32_t r = 0; r < gsf.rows(); ++r) {
        if (unplaced(gsf, r, lat, lon)) continue;
        rows_.push_back(r);
        latitudes_.push_back(gsf.value(lat, r));
        longitudes_.push_back(gsf.value(lon, r));
    }
    if (rows_.empty()) throw EQdatError(fileName + " has no row with a position: there is nothing to map.");
    double centreLat = 0, centreLon = 0;
    TMapProjection::centre(latitudes_, longitudes_, centreLat, centreLon);
    const int epsg = options.epsg > 0 ? options.epsg : TMapProjection::utmEpsg(centreLat, centreLon);
    try {
        projection_ = std::make_unique<TMapProjection>(epsg);
    } catch (const EQdatError& e) {
        throw EQdatError(fileName + ": " + e.what());
    }
    points_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        TMapPoint p{};
        if (!projection_->forward(latitudes_[i], longitudes_[i], p.x, p.y))
            throw EQdatError(fileName + ": row " + std::to_string(rows_[i]) + " lies outside " + projection_->name() +
                             ".");
        points_.push_back(p);
    }
    lineSpacing_ = qdat::lineSpacing(points_);
    const double along = alongLineSpacing(points_);
    double cell = options.cell;
    if (!(cell > 0)) cell = roundedCell(std::max(lineSpacing_ / 4, along));
    if (!(cell > 0))
        throw EQdatError(fileName + ": all " + std::to_string(rows_.size()) +
                         " rows with a position lie at one place; a map needs an area.");
    // Twice the cell, but at least a little over half the line spacing: nodes midway between
    // two lines would otherwise fall just beyond it and leave holes along the middle.
    blank_ = options.blank > 0 ? options.blank : std::max(2 * cell, 0.6 * lineSpacing_);
    try {
        geometry_ = gridGeometry(points_, cell);
    } catch (const EQdatError& e) {
        throw EQdatError(fileName + ": " + e.what());
    }
}

TMapGrid TGsfMap::grid(const TMapLayer& layer) const {
    std::vector<double> values(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        const auto r = static_cast<size_t>(rows_[i]);
        values[i] = r < layer.values.size() ? layer.values[r] : NAN;
    }
    if (std::none_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        throw EQdatError("\"" + layer.name + "\" has no value at any row with a position: there is nothing to grid.");
    if (options_.nearest) {
        std::vector<TMapPoint> points;
        std::vector<double> finite;
        for (size_t i = 0; i < values.size(); ++i)
            if (std::isfinite(values[i])) {
                points.push_back(points_[i]);
                finite.push_back(values[i]);
            }
        return gridNearest(geometry_, points, finite, blank_);
    }
    return gridMinimumCurvature(geometry_, points_, values, kTension, blank_);
}

namespace {

// A grid made in a child process: the gridding library keeps state of its own that two
// sessions on two threads share, so parallel grids need processes.
struct TGridChild {
    pid_t pid = -1;
    int pipe = -1;
};

TGridChild startGridChild(const TGsfMap& map, const TMapLayer& layer) {
    int ends[2];
    if (::pipe(ends) != 0) throw EQdatError("Gridding " + layer.name + " failed: no pipe.");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw EQdatError("Gridding " + layer.name + " failed: no process.");
    }
    if (pid == 0) {
        ::close(ends[0]);
        std::string reply;
        try {
            const TMapGrid grid = map.grid(layer);
            reply.assign(1, '\0');
            reply.append(reinterpret_cast<const char*>(grid.values.data()), grid.values.size() * sizeof(float));
        } catch (...) {
            reply = "\1" + TThread::currentExceptionMessage();
        }
        for (size_t done = 0; done < reply.size();) {
            const ssize_t n = ::write(ends[1], reply.data() + done, reply.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    return {pid, ends[0]};
}

TMapGrid finishGridChild(const TGridChild& child, const TGridGeometry& geometry, const std::string& name) {
    std::string reply;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(child.pipe, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(child.pipe);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!reply.empty() && reply[0] == '\1') throw EQdatError(reply.substr(1));
    TMapGrid grid{geometry, std::vector<float>(geometry.nodes())};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.size() != 1 + grid.values.size() * sizeof(float))
        throw EQdatError("Gridding " + name + " failed: its process ended " +
                         (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status)) : std::string("early")) +
                         ".");
    std::memcpy(grid.values.data(), reply.data() + 1, grid.values.size() * sizeof(float));
    return grid;
}

}  // namespace

std::vector<TMapGrid> TGsfMap::grids(const std::vector<TMapLayer>& layers) const {
    const unsigned cores = options_.threads > 0 ? options_.threads : usableCores();
    const size_t parallel = std::min<size_t>(std::max(1u, cores), layers.size());
    std::vector<TMapGrid> result;
    if (parallel <= 1) {
        for (const TMapLayer& layer : layers) result.push_back(grid(layer));
        return result;
    }
    // Up to `parallel` children at once, collected in the order they were started; this
    // thread is the only one running while they are forked.
    std::vector<TGridChild> children(layers.size());
    size_t started = 0;
    std::exception_ptr failure;
    for (size_t k = 0; k < layers.size(); ++k) {
        while (started < layers.size() && started < k + parallel && !failure) {
            try {
                children[started] = startGridChild(*this, layers[started]);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            ++started;
        }
        if (k >= started) break;
        try {
            result.push_back(finishGridChild(children[k], geometry_, layers[k].name));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

std::vector<std::string> writeMapSet(const TGsfMap& map, const TMapSet& set, const std::string& folder,
                                     const std::function<void(const std::string&)>& status) {
    const TGridGeometry& g = map.geometry();
    status("Gridding " + std::to_string(set.layers.size()) + " maps of " + std::to_string(g.columns) + " x " +
           std::to_string(g.rows) + " cells of " + metres(g.cell) + " in " + map.projection().name() +
           " (line spacing " + (map.lineSpacing() > 0 ? metres(map.lineSpacing()) : std::string("not found")) +
           ", blanking beyond " + metres(map.blank()) + ")\n");
    const std::vector<TMapGrid> grids = map.grids(set.layers);
    std::vector<std::string> written;
    const auto wrote = [&](const std::string& name) {
        written.push_back(name);
        status("Wrote " + name + "\n");
    };
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (size_t k = 0; k < grids.size(); ++k) {
        const std::string stem = base + mapFileStem(set.layers[k].name);
        writeGridTiff(stem + ".tif", grids[k], map.projection(), set.layers[k].title);
        wrote(stem + ".tif");
        writeGridPicture(stem + ".png", grids[k], map.projection(), set.layers[k].title);
        wrote(stem + ".png");
    }
    if (set.potassium >= 0 && set.thorium >= 0 && set.uranium >= 0) {
        const TRgbImage image = ternaryImage(grids[static_cast<size_t>(set.potassium)],
                                             grids[static_cast<size_t>(set.thorium)],
                                             grids[static_cast<size_t>(set.uranium)]);
        writeRgbTiff(base + "ternary.tif", image, map.projection());
        wrote(base + "ternary.tif");
        writeTernaryPicture(base + "ternary.png", image, map.projection());
        wrote(base + "ternary.png");
    }
    // The grid's own columns first; a fit result of the same name (the cosmics) gets " (fit)".
    std::vector<TPointColumn> columns;
    const auto addColumn = [&columns](std::string name, const std::vector<double>& values) {
        for (const TPointColumn& c : columns) {
            if (c.name != name) continue;
            if (c.values == values) return;
            name += " (fit)";
        }
        columns.push_back({name, values});
    };
    for (const TPointColumn& column : set.pointColumns) addColumn(column.name, column.values);
    for (const TMapLayer& layer : set.layers) addColumn(layer.name, layer.values);
    for (TPointColumn& column : columns) {
        std::vector<double> placed(map.rows().size(), NAN);
        for (size_t i = 0; i < placed.size(); ++i) {
            const auto r = static_cast<size_t>(map.rows()[i]);
            if (r < column.values.size()) placed[i] = column.values[r];
        }
        column.values = std::move(placed);
    }
    writePointsGpkg(base + "points.gpkg", map.rows(), map.latitudes(), map.longitudes(), columns);
    wrote(base + "points.gpkg");
    return written;
}

}  // namespace qdat
