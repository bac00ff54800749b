/*
 * Converts between WGS 84 latitude and longitude and one projected EPSG system through GDAL's OGR
 * spatial references. The constructor imports both systems and rejects a code that PROJ cannot
 * import or that is not projected. It then creates one transformation in each direction, which
 * forward and inverse reuse point by point. The static helpers need no instance: centre finds the
 * middle of a survey and utmEpsg gives the UTM code for it, which can then be passed to the
 * constructor.
 */
#include "gsftool/gsftool_mapProjection.h"

#include <cmath>
#include <numbers>

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "platform/platform_error.h"

namespace qdat {

// Holds the OGR objects, so the header needs no GDAL types.
struct TMapProjection::TImpl {
    OGRSpatialReference geographic;
    OGRSpatialReference projected;
    std::unique_ptr<OGRCoordinateTransformation> toProjected;
    std::unique_ptr<OGRCoordinateTransformation> toGeographic;
};

TMapProjection::TMapProjection(int epsg) : impl_(std::make_unique<TImpl>()), epsg_(epsg) {
    const std::string code = "EPSG:" + std::to_string(epsg);
    // EPSG 4326 is WGS 84 in degrees, the system every caller's latitudes and longitudes are in.
    impl_->geographic.importFromEPSG(4326);
    // x is longitude and y latitude, whatever the authority's axis order.
    impl_->geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // PROJ's own message for an unknown code would go to the console besides ours.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // The epsg > 0 test short-circuits, so zero or a negative code never reaches PROJ and is
    // reported as unknown.
    const bool known = epsg > 0 && impl_->projected.importFromEPSG(epsg) == OGRERR_NONE;
    // The handler is popped before any throw below, so GDAL's handler stack stays balanced on
    // every path.
    CPLPopErrorHandler();
    if (!known)
        throw EQdatError("Unknown coordinate system " + code + ".");
    // A geographic code such as 4326 imports without error, so it is rejected here instead.
    if (!impl_->projected.IsProjected())
        throw EQdatError(code + " is not a projected coordinate system: a grid needs one in metres.");
    // With this mapping, x is easting and y northing in forward and inverse.
    impl_->projected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    impl_->toProjected.reset(OGRCreateCoordinateTransformation(&impl_->geographic, &impl_->projected));
    impl_->toGeographic.reset(OGRCreateCoordinateTransformation(&impl_->projected, &impl_->geographic));
    if (!impl_->toProjected || !impl_->toGeographic)
        throw EQdatError("No transformation from WGS 84 to " + code + ".");
}

TMapProjection::~TMapProjection() = default;

int TMapProjection::utmEpsg(double latitude, double longitude) {
    // fmod keeps the sign of its argument, so a negative result is moved into 0 to 360. For
    // example, longitude -200 gives -20 and then 340, which is zone 57, and longitude 180 wraps to
    // 0, which is zone 1.
    double lon = std::fmod(longitude + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which gives 61; the min
    // keeps that in zone 60. For example, longitude 10.7 gives 190.7 / 6 = 31.8, which is zone 32.
    const int zone = std::min(60, static_cast<int>(lon / 6.0) + 1);
    // 326xx codes are the northern zones and 327xx the southern ones; latitude 0 counts as north.
    return (latitude < 0 ? 32700 : 32600) + zone;
}

void TMapProjection::centre(const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                            double& latitude, double& longitude) {
    constexpr double toRadians = std::numbers::pi / 180.0;
    double sumLat = 0, sumSin = 0, sumCos = 0;
    // Only latitudes.size() is looped over, so longitudes must be at least as long.
    for (size_t i = 0; i < latitudes.size(); ++i) {
        sumLat += latitudes[i];
        sumSin += std::sin(longitudes[i] * toRadians);
        sumCos += std::cos(longitudes[i] * toRadians);
    }
    latitude = latitudes.empty() ? 0 : sumLat / static_cast<double>(latitudes.size());
    // The longitude is the direction of the summed unit vectors. For 179 and -179 the sines cancel
    // and the cosines sum to about -2, so atan2 gives 180. With no places, latitude is 0 and
    // atan2(0, 0) gives longitude 0.
    longitude = std::atan2(sumSin, sumCos) / toRadians;
}

bool TMapProjection::forward(double latitude, double longitude, double& x, double& y) const {
    x = longitude;
    y = latitude;
    // Transform works in place on x and y. A result that is infinite or NaN counts as a failure
    // even when Transform reports success.
    return impl_->toProjected->Transform(1, &x, &y) && std::isfinite(x) && std::isfinite(y);
}

bool TMapProjection::inverse(double x, double y, double& latitude, double& longitude) const {
    longitude = x;
    latitude = y;
    return impl_->toGeographic->Transform(1, &longitude, &latitude) && std::isfinite(latitude) &&
           std::isfinite(longitude);
}

std::string TMapProjection::name() const {
    const char* name = impl_->projected.GetName();
    // GetName can return null, so "unnamed" stands in for it.
    return std::string(name ? name : "unnamed") + " (EPSG:" + std::to_string(epsg_) + ")";
}

std::string TMapProjection::wkt() const {
    char* text = nullptr;
    // exportToWkt allocates the text with CPL, so it is released with CPLFree. If no text is
    // produced, the result is empty.
    impl_->projected.exportToWkt(&text);
    std::string result = text ? text : "";
    CPLFree(text);
    return result;
}

}  // namespace qdat
