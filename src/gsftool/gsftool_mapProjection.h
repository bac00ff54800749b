#pragma once
// Positions of a survey in a projected system: by default the UTM zone (WGS 84) of the
// survey's centre, else an EPSG code given by the user. Latitude and longitude are WGS 84.
#include <memory>
#include <string>
#include <vector>

namespace qdat {

class TMapProjection {
public:
    // Raises EQdatError for a code PROJ does not know or a system that is not projected.
    explicit TMapProjection(int epsg);
    ~TMapProjection();
    TMapProjection(const TMapProjection&) = delete;
    TMapProjection& operator=(const TMapProjection&) = delete;

    // The EPSG code of the UTM zone (WGS 84) holding a place, the Norwegian and Svalbard
    // exceptions left aside.
    static int utmEpsg(double latitude, double longitude);
    // The centre of a set of places; longitudes are averaged on the circle so that a
    // survey across the antimeridian has its centre there, not on the far side.
    static void centre(const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                       double& latitude, double& longitude);

    // false where PROJ cannot transform the place.
    bool forward(double latitude, double longitude, double& x, double& y) const;
    bool inverse(double x, double y, double& latitude, double& longitude) const;

    int epsg() const { return epsg_; }
    // "WGS 84 / UTM zone 32N (EPSG:32632)".
    std::string name() const;
    std::string wkt() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    int epsg_;
};

}  // namespace qdat
