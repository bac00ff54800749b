#pragma once
// The map set of a surveyed GSF: the placed rows projected onto a plane, one grid per
// quantity (in parallel, each in a process of its own), written as GeoTIFFs with their pictures, the
// ternary image of potassium, thorium and uranium, and the rows as GeoPackage points.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_mapGrid.h"
#include "gsftool/gsftool_mapProjection.h"
#include "gsftool/gsftool_mapRaster.h"

namespace qdat {

struct TMapOptions {
    double cell = 0;     // m; 0: a quarter of the line spacing, at least the along-line spacing
    double blank = 0;    // m; 0: twice the cell, at least 0.6 x the line spacing
    bool nearest = false;
    int epsg = 0;        // 0: the UTM zone of the survey's centre
    unsigned threads = 0;
};

// One quantity to map, one value per row of the GSF.
struct TMapLayer {
    std::string name;   // file stem, e.g. "40-K"
    std::string title;  // with its unit, e.g. "40-K (Bq/kg)"
    std::vector<double> values;
};

class TGsfMap {
public:
    // The tension of the minimum-curvature surface: GMT's advice for potential-field data,
    // which radiometric maps are gridded like; pure minimum curvature overshoots between lines.
    static constexpr double kTension = 0.25;

    // Raises EQdatError naming fileName for a file without positions, without placed rows or
    // with all of them at one place, and for an unusable --crs.
    TGsfMap(const TGSF& gsf, const std::string& fileName, const TMapOptions& options);

    const TMapProjection& projection() const { return *projection_; }
    const TGridGeometry& geometry() const { return geometry_; }
    double cell() const { return geometry_.cell; }
    double blank() const { return blank_; }
    double lineSpacing() const { return lineSpacing_; }
    // The rows of the GSF that have a place, and their places.
    const std::vector<int32_t>& rows() const { return rows_; }
    const std::vector<TMapPoint>& points() const { return points_; }
    const std::vector<double>& latitudes() const { return latitudes_; }
    const std::vector<double>& longitudes() const { return longitudes_; }

    // The processes a map set runs at once; 0: one per usable core.
    unsigned threads() const { return options_.threads; }

    TMapGrid grid(const TMapLayer& layer) const;

    // True for a row the map leaves out: a latitude or longitude that is missing (as
    // TGsfFitCSV::isMissing has it, the CSV's rule), not finite or out of range, or 0 / 0 (a
    // receiver without a fix writes that; the track plot passes over it too).
    static bool unplaced(const TGSF& gsf, int32_t row, int32_t latitudeColumn, int32_t longitudeColumn);

private:
    TMapOptions options_;
    std::unique_ptr<TMapProjection> projection_;
    std::vector<int32_t> rows_;
    std::vector<double> latitudes_, longitudes_;
    std::vector<TMapPoint> points_;
    double lineSpacing_ = 0;
    double blank_ = 0;
    TGridGeometry geometry_;
};

struct TMapSet {
    std::vector<TMapLayer> layers;
    // Layers of potassium, thorium and uranium for the ternary image; -1 for none.
    int32_t potassium = -1, thorium = -1, uranium = -1;
    // Further point fields beside the layers (the grid's own columns).
    std::vector<TPointColumn> pointColumns;
};

// Writes points.gpkg, <folder>/<layer>.tif and .png for every layer, and ternary.tif and
// ternary.png when the set has the three nuclides; returns the files written, in that order,
// and status reports each. The grids are made and the files written by up to the map's
// threads() child processes at once (call it while no other thread runs); a failure names its
// file and leaves no part of it.
std::vector<std::string> writeMapSet(const TGsfMap& map, const TMapSet& set, const std::string& folder,
                                     const std::function<void(const std::string&)>& status);

// A column of the GSF with its missing cells (TGsfFitCSV::isMissing) as NaN, for layers and points.
std::vector<double> mapColumnValues(const TGSF& gsf, int32_t column);

// A layer name made safe as a file name.
std::string mapFileStem(const std::string& name);

}  // namespace qdat
