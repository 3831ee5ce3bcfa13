// The version-information record's wire form and the download speed text.

#include <gtest/gtest.h>

#include <string>

#include "hotupdate/LoadManager.h"
#include "hotupdate/NewUpdateData.h"

namespace {

TEST(VersionRecord, MembersMatchInAnyLetterCaseAndAbsentOnesKeepTheirDefaults) {
    const auto data = NewUpdateData::Parse(
        R"({"minversion": "1.2", "VERSION": "1.3.1", "svnVersion": 42, "DownLoadUrl": "https://x.test/a.apk",)"
        R"( "vdic": "http://cdn.test/main/", "SlotsPath": "http://cdn.test/slots/", "Unknown": [1, 2], "ServerURL": null})");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->MinVersion, "1.2");
    EXPECT_EQ(data->Version, "1.3.1");
    EXPECT_EQ(data->SvnVersion, 42);
    EXPECT_EQ(data->MinSvnVersion, 0);
    EXPECT_EQ(data->DownLoadURL, "https://x.test/a.apk");
    EXPECT_EQ(data->GetVersionsPath(), "http://cdn.test/main/");
    EXPECT_EQ(data->GetSlotsBundlePath(), "http://cdn.test/slots/");
    EXPECT_EQ(data->ServerURL, "");
    EXPECT_EQ(data->BDicPath, "");
    EXPECT_EQ(data->ToString(),
              "MinVersion: 1.2 \n Version:1.3.1\n ServerURL:\n BDicPath:\n MinSvnVersion:0\n SvnVersion:42\n "
              "DownLoadURL:https://x.test/a.apk");
}

TEST(VersionRecord, TheLiteralNullIsNoRecord) {
    EXPECT_EQ(NewUpdateData::Parse("null"), nullptr);
    EXPECT_EQ(NewUpdateData::Parse("  null \n"), nullptr);
}

TEST(VersionRecord, UnusableAnswersAreErrorsNeverHalfRecords) {
    const char* answers[] = {
        "",                                                   // empty body
        "<html>busy</html>",                                  // not JSON
        "[1, 2]",                                             // not an object
        R"("1.2")",                                           // a bare text
        R"({"Version": "1.3"})",                              // no MinVersion
        R"({"MinVersion": "1.2"})",                           // no Version
        R"({"MinVersion": "", "Version": "1.3"})",            // empty
        R"({"MinVersion": "1.2", "Version": "1.x"})",         // a part that is not a number
        R"({"MinVersion": "1.2", "Version": 13})",            // wrong type
        R"({"MinVersion": "1.2", "Version": "1.3", "SvnVersion": "9"})",
        R"({"MinVersion": "1.2", "Version": "1.3", "SvnVersion": 4294967296})",
        R"({"MinVersion": "1.2", "Version": "1.3", "SvnVersion": 1.5})",
        "93e6193e61",                                         // a number no double holds
        R"({"MinVersion": "1.2", "Version": "1.3", "SvnVersion": 1e999})",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        EXPECT_THROW(NewUpdateData::Parse(answer), NewUpdateDataError);
    }
}

TEST(SpeedText, RatesAreRoundedToTheirUnit) {
    struct Case {
        float distance;
        float time;
        const char* text;
    };
    const Case cases[] = {
        {1.25f, 1.0f, "1.2MB/s"},      // an exact tie goes to the even tenth
        {1.26f, 1.0f, "1.3MB/s"},      // rounded up (cutting would show 1.2)
        {1.96f, 1.0f, "2MB/s"},        // a whole number shows no decimal
        {0.6f, 0.5f, "1.2MB/s"},       // per half second
        {0.5f, 1.0f, "512KB/s"},
        {0.0019f, 1.0f, "2KB/s"},      // 1.95 KB/s (cutting would show 1)
        {0.0005f, 1.0f, "524B/s"},
        {0.00099f, 1.0f, "1038B/s"},   // 1038.09 B/s
        {1.0f, 1.0f, "1024KB/s"},      // not above 1 MB/s
        {0.0f, 1.0f, "0B/s"},
        {-1.0f, 1.0f, "0B/s"},         // nothing negative is shown
        {1.0f, 0.0f, "0B/s"},          // no time: no speed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + " / " + std::to_string(c.time));
        EXPECT_EQ(LoadManager::TransformNetSpeedStr(c.distance, c.time), c.text);
    }
}

}  // namespace
