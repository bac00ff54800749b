/*
 * Checks the SVG helpers. xmlEscape makes texts fit for XML, TAxisScale maps values to pixels and
 * picks round ticks on linear or logarithmic axes, and TColourScale sorts values into colour
 * classes.
 */
#include "gsftool/gsftool_svgCanvas.h"

#include <gtest/gtest.h>

namespace qdat {
namespace {

// Each byte that is not UTF-8 becomes one '?', a whole non-XML character such as U+FFFE becomes a
// single '?', and DEL (0x7f) is kept because XML allows it.
TEST(SvgCanvas, EscapesTextsForXML) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
        {"\xc2\xb1 keV", "\xc2\xb1 keV"},       // valid UTF-8 stays
        {"x\x01y\x7f", "x?y\x7f"},              // controls XML forbids
        {"bad \xff\xfe end", "bad ?? end"},      // not UTF-8
        {"\xef\xbf\xbe", "?"},                   // U+FFFE is no XML character
    };
    for (const auto& c : cases) EXPECT_EQ(xmlEscape(c.in), c.out) << c.in;
}

TEST(SvgCanvas, TicksFallOnRoundNumbers) {
    const TAxisScale linear(0.13, 0.97, 0, 100);
    // Asked for about 5 ticks over 0.13 to 0.97, the scale steps by 0.2 and keeps only the
    // multiples inside: 0.2, 0.4, 0.6, 0.8.
    const std::vector<double> ticks = linear.ticks(5);
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_DOUBLE_EQ(ticks.front(), 0.2);
    EXPECT_DOUBLE_EQ(ticks.back(), 0.8);
    EXPECT_EQ(tickText(ticks[1], 0.2), "0.4");
    EXPECT_EQ(tickText(-1e-17, 0.2), "0.0");

    // Values 3 to 20000 map onto pixels 500 down to 0, with ticks at the powers of ten inside the
    // range.
    const TAxisScale log(3, 20000, 500, 0, true);
    EXPECT_EQ(log.ticks(), (std::vector<double>{10, 100, 1000, 10000}));
    EXPECT_DOUBLE_EQ(log.pixel(3), 500);
    EXPECT_DOUBLE_EQ(log.pixel(20000), 0);

    const TAxisScale single(5, 5, 0, 10);  // one value: a unit interval around it
    EXPECT_LT(single.lo(), 5);
    EXPECT_GT(single.hi(), 5);
}

TEST(SvgCanvas, ColourClassesCoverTheScale) {
    // With eight classes over 0 to 1, values below 0 clamp to class 0, values of 1 and above to
    // class 7, and 0.5 lands in class 4 (0.5 × 8).
    const TColourScale scale(8);
    EXPECT_EQ(scale.classOf(-1), 0);
    EXPECT_EQ(scale.classOf(0.5), 4);
    EXPECT_EQ(scale.classOf(1), 7);
    EXPECT_EQ(scale.classOf(2), 7);
    EXPECT_EQ(colourText(scale.colour(0)), "#440154");
    EXPECT_EQ(colourText(scale.colour(7)), "#fde725");
}

}  // namespace
}  // namespace qdat
