#include "gsftool/gsftool_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <exception>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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

std::vector<double> mapColumnValues(const TGSF& gsf, int32_t column) {
    std::vector<double> values = gsf.getColumn(column);
    for (int32_t r = 0; r < gsf.rows(); ++r)
        if (TGsfFitCSV::isMissing(gsf, column, r)) values[static_cast<size_t>(r)] = NAN;
    return values;
}

bool TGsfMap::unplaced(const TGSF& gsf, int32_t row, int32_t latitudeColumn, int32_t longitudeColumn) {
    if (TGsfFitCSV::isMissing(gsf, latitudeColumn, row) || TGsfFitCSV::isMissing(gsf, longitudeColumn, row))
        return true;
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

// One piece of the map set: files written by one function, after the pieces it needs. The
// gridding library keeps state of its own that two sessions on two threads share, so pieces
// run in parallel as child processes, each writing its own files. A heavy piece (a grid's
// surface) starts before any light one that could: the light ones (files, points, the ternary
// image) then fill the cores that the last surfaces leave idle, where a grid that wrote its own
// files kept all of that on the processes of the surfaces.
struct TMapJob {
    std::vector<std::string> files;  // named by its errors; reported as written unless it only computes
    std::vector<size_t> needs;
    std::function<void()> run;
    bool heavy = false;
    bool writes = true;
};

// A grid that the parent reads after the child that made it has ended: anonymous shared memory
// mapped before the fork.
class TSharedGrid {
public:
    explicit TSharedGrid(const TGridGeometry& geometry) : geometry_(geometry), bytes_(geometry.nodes() * sizeof(float)) {
        void* memory = ::mmap(nullptr, std::max<size_t>(bytes_, 1), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                              -1, 0);
        if (memory == MAP_FAILED) throw EQdatError("No memory for a grid of " + std::to_string(geometry.nodes()) + " cells.");
        values_ = static_cast<float*>(memory);
    }
    ~TSharedGrid() { ::munmap(values_, std::max<size_t>(bytes_, 1)); }
    TSharedGrid(const TSharedGrid&) = delete;
    TSharedGrid& operator=(const TSharedGrid&) = delete;
    void store(const TMapGrid& grid) { std::memcpy(values_, grid.values.data(), bytes_); }
    TMapGrid grid() const { return {geometry_, std::vector<float>(values_, values_ + geometry_.nodes())}; }

private:
    TGridGeometry geometry_;
    size_t bytes_;
    float* values_ = nullptr;
};

std::string joinedFiles(const std::vector<std::string>& files) {
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) text += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    return text;
}

// Removes the temporaries that a child killed while writing leaves: "<file>.<tag>.part".
void removeTemporaries(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::filesystem::path path(file);
        const std::string prefix = path.filename().string() + ".";
        std::error_code error;
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() == prefix.size() + 8 + 5 && name.starts_with(prefix) && name.ends_with(".part"))
                std::filesystem::remove(entry.path(), error);
        }
    }
}

// Writes all of `size` bytes, or returns false.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads all of `size` bytes; false at the end of the stream before them.
bool readAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A child process that runs jobs one after another as it is sent their numbers, and answers
// each with the message of what it raised (empty for success). Forked once per core, not once
// per job: a new process pays again for the page faults of the memory the library takes for a
// grid, where one that made a grid before reuses its heap.
struct TWorker {
    pid_t pid = -1;
    int command = -1;  // job numbers to it
    int reply = -1;    // answers from it
    size_t job = 0;
    bool busy = false;
};

[[noreturn]] void workerLoop(const std::vector<TMapJob>& jobs, int command, int reply) {
    for (uint32_t k = 0; readAll(command, &k, sizeof k);) {
        std::string message;
        try {
            jobs[k].run();
        } catch (...) {
            message = TThread::currentExceptionMessage();
            // Messages of the writers name their file; any other (no memory, ...) gets the job's.
            const bool named = std::any_of(jobs[k].files.begin(), jobs[k].files.end(), [&](const std::string& file) {
                return message.find(std::filesystem::path(file).filename().string()) != std::string::npos;
            });
            if (!named) message = "Writing " + joinedFiles(jobs[k].files) + " failed: " + message;
        }
        const auto size = static_cast<uint32_t>(message.size());
        if (!writeAll(reply, &size, sizeof size) || !writeAll(reply, message.data(), size)) ::_exit(1);
    }
    ::_exit(0);
}

TWorker startWorker(const std::vector<TMapJob>& jobs, const std::vector<TWorker>& others) {
    int command[2], reply[2];
    if (::pipe2(command, O_CLOEXEC) != 0) throw EQdatError("Writing the map set failed: no pipe.");
    if (::pipe2(reply, O_CLOEXEC) != 0) {
        ::close(command[0]);
        ::close(command[1]);
        throw EQdatError("Writing the map set failed: no pipe.");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (const int fd : {command[0], command[1], reply[0], reply[1]}) ::close(fd);
        throw EQdatError("Writing the map set failed: no process.");
    }
    if (pid == 0) {
        // The others' ends held here would keep them from seeing the end of their commands.
        for (const TWorker& other : others) {
            ::close(other.command);
            ::close(other.reply);
        }
        ::close(command[1]);
        ::close(reply[0]);
        workerLoop(jobs, command[0], reply[1]);
    }
    ::close(command[0]);
    ::close(reply[1]);
    TWorker worker;
    worker.pid = pid;
    worker.command = command[1];
    worker.reply = reply[0];
    return worker;
}

// Reads the worker's answer to its job and raises what failed, naming the job's files; a
// worker that ended without one is reaped and left idle for good (pid -1).
void finishJob(TWorker& worker, const TMapJob& job) {
    worker.busy = false;
    uint32_t size = 0;
    std::string message;
    if (readAll(worker.reply, &size, sizeof size)) {
        message.resize(size);
        if (readAll(worker.reply, message.data(), size)) {
            if (message.empty()) return;
            throw EQdatError(message);
        }
    }
    ::close(worker.command);
    ::close(worker.reply);
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    removeTemporaries(job.files);
    throw EQdatError("Writing " + joinedFiles(job.files) + " failed: its process ended " +
                     (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status)) : std::string("early")) + ".");
}

// Runs the jobs, up to `parallel` at once in as many worker processes (none with one: in this
// process), each started once the jobs it needs have finished, heavy ones before light ones;
// report(k) follows job k in the jobs' order, whichever ends first. The first failure stops
// new starts, lets the running ones end, and is raised.
void runJobs(const std::vector<TMapJob>& jobs, size_t parallel, const std::function<void(size_t)>& report) {
    if (parallel <= 1) {
        for (size_t k = 0; k < jobs.size(); ++k) {
            jobs[k].run();
            report(k);
        }
        return;
    }
    std::vector<char> started(jobs.size(), 0), finished(jobs.size(), 0);
    std::vector<TWorker> workers;
    size_t reported = 0;
    std::exception_ptr failure;
    try {
        while (workers.size() < std::min(parallel, jobs.size())) workers.push_back(startWorker(jobs, workers));
    } catch (...) {
        failure = std::current_exception();
    }
    const auto startable = [&](size_t k) {
        return !started[k] && std::all_of(jobs[k].needs.begin(), jobs[k].needs.end(), [&](size_t n) { return finished[n] != 0; });
    };
    for (;;) {
        for (TWorker& worker : workers) {
            if (worker.busy || worker.pid < 0 || failure) continue;
            for (const bool heavy : {true, false}) {
                size_t k = 0;
                while (k < jobs.size() && (jobs[k].heavy != heavy || !startable(k))) ++k;
                if (k == jobs.size()) continue;
                const auto number = static_cast<uint32_t>(k);
                if (!writeAll(worker.command, &number, sizeof number)) {
                    failure = std::make_exception_ptr(
                        EQdatError("Writing " + joinedFiles(jobs[k].files) + " failed: its process ended early."));
                    break;
                }
                started[k] = 1;
                worker.job = k;
                worker.busy = true;
                break;
            }
        }
        std::vector<pollfd> fds;
        std::vector<size_t> polled;
        for (size_t w = 0; w < workers.size(); ++w)
            if (workers[w].busy) {
                fds.push_back({workers[w].reply, POLLIN, 0});
                polled.push_back(w);
            }
        if (fds.empty()) break;
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            if (!failure) failure = std::make_exception_ptr(EQdatError("Writing the map set failed: no poll."));
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            TWorker& worker = workers[polled[i]];
            try {
                finishJob(worker, jobs[worker.job]);
                finished[worker.job] = 1;
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        while (reported < jobs.size() && finished[reported] && !failure) report(reported++);
    }
    for (TWorker& worker : workers) {
        if (worker.pid < 0) continue;
        ::close(worker.command);
        ::close(worker.reply);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (reported < jobs.size())
        throw EQdatError("Writing " + joinedFiles(jobs[reported].files) + " failed: what it needs was not made.");
}

}  // namespace

std::vector<std::string> writeMapSet(const TGsfMap& map, const TMapSet& set, const std::string& folder,
                                     const std::function<void(const std::string&)>& status) {
    const TGridGeometry& g = map.geometry();
    status("Gridding " + std::to_string(set.layers.size()) + " maps of " + std::to_string(g.columns) + " x " +
           std::to_string(g.rows) + " cells of " + metres(g.cell) + " in " + map.projection().name() +
           " (line spacing " + (map.lineSpacing() > 0 ? metres(map.lineSpacing()) : std::string("not found")) +
           ", blanking beyond " + metres(map.blank()) + ")\n");
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const bool ternary = set.potassium >= 0 && set.thorium >= 0 && set.uranium >= 0;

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

    // In this order the files are reported: the points, each grid's, the ternary image of three.
    std::vector<TMapJob> jobs;
    jobs.push_back({{base + "points.gpkg"}, {}, [&] {
                        for (TPointColumn& column : columns) {
                            std::vector<double> placed(map.rows().size(), NAN);
                            for (size_t i = 0; i < placed.size(); ++i) {
                                const auto r = static_cast<size_t>(map.rows()[i]);
                                if (r < column.values.size()) placed[i] = column.values[r];
                            }
                            column.values = std::move(placed);
                        }
                        writePointsGpkg(base + "points.gpkg", map.rows(), map.latitudes(), map.longitudes(), columns);
                    }});
    // Each grid is made into memory shared with this process, and its files are written from
    // there by a job of their own.
    std::vector<std::unique_ptr<TSharedGrid>> kept(set.layers.size());
    std::vector<size_t> made(set.layers.size());
    for (size_t k = 0; k < set.layers.size(); ++k) {
        const TMapLayer& layer = set.layers[k];
        const std::string stem = base + mapFileStem(layer.name);
        kept[k] = std::make_unique<TSharedGrid>(g);
        TSharedGrid* keep = kept[k].get();
        made[k] = jobs.size();
        jobs.push_back({{stem + ".tif", stem + ".png"},
                        {},
                        [&map, &layer, stem, keep] {
                            try {
                                keep->store(map.grid(layer));
                            } catch (const EQdatError& e) {
                                throw EQdatError(stem + ".tif: " + e.what());
                            }
                        },
                        true,
                        false});
        jobs.push_back({{stem + ".tif", stem + ".png"}, {made[k]}, [&map, &layer, stem, keep] {
                            const TMapGrid grid = keep->grid();
                            writeGridTiff(stem + ".tif", grid, map.projection(), layer.title);
                            writeGridPicture(stem + ".png", grid, map.projection(), layer.title);
                        }});
    }
    if (ternary) {
        const auto job = [&made](int32_t layer) { return made[static_cast<size_t>(layer)]; };
        const TSharedGrid& red = *kept[static_cast<size_t>(set.potassium)];
        const TSharedGrid& green = *kept[static_cast<size_t>(set.thorium)];
        const TSharedGrid& blue = *kept[static_cast<size_t>(set.uranium)];
        jobs.push_back({{base + "ternary.tif", base + "ternary.png"},
                        {job(set.potassium), job(set.thorium), job(set.uranium)},
                        [&map, &red, &green, &blue, base] {
                            const TRgbImage image = ternaryImage(red.grid(), green.grid(), blue.grid());
                            writeRgbTiff(base + "ternary.tif", image, map.projection());
                            writeTernaryPicture(base + "ternary.png", image, map.projection());
                        }});
    }
    const unsigned cores = map.threads() > 0 ? map.threads() : usableCores();
    registerMapDrivers();
    std::vector<std::string> written;
    runJobs(jobs, std::max(1u, cores), [&](size_t k) {
        if (!jobs[k].writes) return;
        for (const std::string& file : jobs[k].files) {
            written.push_back(file);
            status("Wrote " + file + "\n");
        }
    });
    return written;
}

}  // namespace qdat
