#include <gtest/gtest.h>

#include "smb/file/CifsFile.hpp"

using rivorido::CifsFile;

TEST(CifsFileTimeouts, DefaultsUntilSetThenTheNewValue) {
    EXPECT_EQ(CifsFile::getResponseTimeout(), 10000);
    EXPECT_EQ(CifsFile::getConnectionTimeout(), 60000);
    CifsFile::setResponseTimeout(30000);
    CifsFile::setConnectionTimeout(35000);
    EXPECT_EQ(CifsFile::getResponseTimeout(), 30000);
    EXPECT_EQ(CifsFile::getConnectionTimeout(), 35000);
}
