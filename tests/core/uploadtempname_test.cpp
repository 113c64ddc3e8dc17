/*
 * Checks that generated upload names have the form their recogniser accepts, and that look-alikes
 * are turned down.
 */
#include "core/UploadTempName.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace bh;

TEST(UploadTempName, NamesAreHiddenInTheTargetsFolderAndRecognised) {
    std::set<std::string> seen;
    for (const char* name : {"a", "report.pdf", "name with blanks.txt", "\xC3\xA9t\xC3\xA9.txt", ".hidden"}) {
        const std::string t = UploadTempName::make(name);
        EXPECT_EQ(t.front(), '.') << t;
        EXPECT_EQ(t.substr(1, std::string(name).size()), name) << t;
        EXPECT_TRUE(t.ends_with(".part")) << t;
        EXPECT_EQ(t.find('/'), std::string::npos) << t;
        EXPECT_TRUE(UploadTempName::isTemporary(t)) << t;
        seen.insert(t);
        // Two names are made for each of the five targets, so ten distinct strings show that
        // repeated calls differ.
        seen.insert(UploadTempName::make(name));
    }
    EXPECT_EQ(seen.size(), 10u);  // a new tag every time
}

// The tag must be eight lowercase hex digits after a non-empty name. "..12345678.part" has an
// empty name and fails, while "..x.0123abcd.part" carries the name ".x" and passes.
TEST(UploadTempName, OrdinaryNamesAreNotTemporary) {
    for (const char* name : {"", ".part", "a.part", ".a.part", ".a.1234567.part", ".a.1234567g.part",
                             ".a.12345678.par", "a.12345678.part", "..12345678.part", ".a_12345678.part",
                             ".a.ABCDEF12.part", ".DS_Store", "movie.mkv.part"})
        EXPECT_FALSE(UploadTempName::isTemporary(name)) << name;
    EXPECT_TRUE(UploadTempName::isTemporary(".x.0123abcd.part"));
    EXPECT_TRUE(UploadTempName::isTemporary("..x.0123abcd.part"));
}

}  // namespace
