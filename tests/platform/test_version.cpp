#include "platform/platform_version.h"

#include <gtest/gtest.h>

// The version text the program prints and that stored files and users compare.
TEST(PlatformVersion, IsTheDocumentedText) { EXPECT_STREQ(qdat::programVersion(), "1.2.14"); }
