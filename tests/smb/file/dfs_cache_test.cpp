// The DFS cache without a server: the switch of the file decides every lookup (insert has
// none), the stand-alone keys and their matching, and the ring of one answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "smb/dfs/Dfs.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace {

using rivorido::CifsFile;
using rivorido::Dfs;
using rivorido::DfsReferral;

DfsReferral referral(int consumed, const std::string& server = "target") {
    DfsReferral r;
    r.pathConsumed() = consumed;
    r.server() = server;
    r.share() = "s";
    return r;
}

// Domain "?" keeps the domain-based branch (which would ask a server) out.
std::shared_ptr<rivorido::NtlmPasswordAuthentication> defaultDomain() {
    return std::make_shared<rivorido::NtlmPasswordAuthentication>("?", "u", "p");
}

TEST(DfsCache, SwitchOffAnswersNothingButInsertStillCaches) {
    Dfs dfs;
    CifsFile off("smb://127.0.0.1/s/");
    ASSERT_FALSE(off.enableDFS);
    DfsReferral r = referral(14);
    dfs.insert("\\srv\\share\\dir\\sub", r);
    EXPECT_TRUE(dfs.cachedReferral("\\srv\\share\\dir").has_value());
    EXPECT_FALSE(dfs.resolve(off, "srv", "share", std::string("\\dir\\sub"), defaultDomain()));
    EXPECT_FALSE(dfs.isTrustedDomain(off, "srv", defaultDomain()));
    EXPECT_EQ(dfs.getTrustedDomains(off, defaultDomain()), nullptr);
    EXPECT_EQ(dfs.getDc(off, "srv", defaultDomain()), nullptr);
}

TEST(DfsCache, InsertKeysAndWhatIsLeftOfThePathConsumed) {
    Dfs dfs;
    DfsReferral a = referral(14);
    dfs.insert("\\srv\\share\\dir\\sub", a);
    EXPECT_EQ(a.pathConsumed(), 4);
    DfsReferral b = referral(15);  // the same key with its trailing backslash
    dfs.insert("\\srv\\share\\dir\\sub", b);
    EXPECT_EQ(b.pathConsumed(), 5);
    const auto cached = dfs.cachedReferral("\\srv\\share\\dir");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->sameAs(b));

    // Paths it cannot split, or a count past the path, are ignored and keep the count.
    for (const char* bad : {"\\srv", "\\srv\\share"}) {
        DfsReferral r = referral(3);
        dfs.insert(bad, r);
        EXPECT_EQ(r.pathConsumed(), 3) << bad;
    }
    DfsReferral longer = referral(99);
    dfs.insert("\\srv\\share\\x", longer);
    EXPECT_EQ(longer.pathConsumed(), 99);
    // A count shorter than server and share leaves 0, not a negative rest.
    DfsReferral shorter = referral(4);
    dfs.insert("\\srv\\share\\x", shorter);
    EXPECT_EQ(shorter.pathConsumed(), 0);
}

TEST(DfsCache, EveryAlternativeOfTheRingIsReduced) {
    Dfs dfs;
    DfsReferral first = referral(14, "dead");
    DfsReferral second = referral(14, "alive");
    first.append(second);
    dfs.insert("\\srv\\share\\dir\\sub", first);
    EXPECT_EQ(first.pathConsumed(), 4);
    EXPECT_EQ(first.next().pathConsumed(), 4);
    EXPECT_EQ(first.next().server(), "alive");
}

TEST(DfsCache, StandAloneLookupMatchesWholeSegments) {
    Dfs dfs;
    DfsReferral r = referral(14);
    dfs.insert("\\srv\\share\\dir\\sub", r);
    CifsFile on("smb://127.0.0.1/s/", defaultDomain(), 7, 0, true);
    EXPECT_TRUE(dfs.resolve(on, "SRV", "Share", std::string("\\Dir\\Sub\\file"), defaultDomain()));
    EXPECT_TRUE(dfs.resolve(on, "srv", "share", std::string("\\dir"), defaultDomain()));
    EXPECT_FALSE(dfs.resolve(on, "srv", "share", std::string("\\Dirt"), defaultDomain()));
    EXPECT_FALSE(dfs.resolve(on, "srv", "share", std::nullopt, defaultDomain()));  // the root itself
    EXPECT_FALSE(dfs.resolve(on, "srv", "IPC$", std::string("\\dir"), defaultDomain()));
}

}  // namespace
