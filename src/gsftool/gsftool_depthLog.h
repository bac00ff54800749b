#pragma once
// A borehole's depth log as an SVG picture, drawn as well logs are: one track per component
// side by side, each with its own value scale on top, against one depth axis at the left with
// depth growing downwards. The curves follow the rows in their order (a log run down and up
// again draws both passes) and break where a value is missing. Points closer than half a pixel
// to the last one drawn are passed over, so the picture's size depends on its area, not on the
// number of rows.
#include <cstddef>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"

namespace qdat {

class TDepthLog {
public:
    static constexpr int kLeft = 90;
    static constexpr int kTop = 110;
    static constexpr int kTrackWidth = 170;
    static constexpr int kTrackGap = 14;
    static constexpr int kPlotHeight = 720;

    TDepthLog(std::string title, std::string depthTitle);

    // One value per depth given to setDepths; a value that is not finite leaves a gap.
    void addTrack(std::string title, std::vector<double> values);
    // The depths of the rows drawn; a depth that is not finite leaves the row out.
    void setDepths(std::vector<double> depths) { depths_ = std::move(depths); }
    size_t tracks() const { return tracks_.size(); }
    std::string svg() const;

    // The grid's "Depth" column (ignoring case); raises "<fileName> has no "Depth" column: a
    // depth log needs one." when there is none.
    static int32_t depthColumn(const TGSF& gsf, const std::string& fileName);
    // The log of a GSF: depths from its depthColumn, one track per component with
    // components[k] holding a value per grid row and titles[k] its title. A depth cell that
    // TGsfFitCSV::isMissing calls missing leaves its row out, as the CSV leaves it empty.
    static TDepthLog fromGsf(const TGSF& gsf, const std::vector<std::vector<double>>& components,
                             const std::vector<std::string>& titles, const std::string& title,
                             const std::string& fileName);

private:
    struct TTrack {
        std::string title;
        std::vector<double> values;
    };

    std::string title_, depthTitle_;
    std::vector<double> depths_;
    std::vector<TTrack> tracks_;
};

}  // namespace qdat
