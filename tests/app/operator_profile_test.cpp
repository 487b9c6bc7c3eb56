// Operator profile file and installation identifier.
#include <QUuid>

#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "support/test_env.h"

namespace {

using qx::test::read_file;
using qx::test::write_file;

// Checks how operator profiles and installation identifiers are written to and read from disk in
// temporary folders. A profile round-trips through JSON with its keys in field order and its
// non-ASCII text unescaped. Loading refuses missing, malformed or incomplete files, but it can
// still fill a partial profile. An installation id is made once and reused, is replaced when the
// file holds no UUID, and is still produced when it cannot be written.
TEST(OperatorProfile, SavesAndLoadsInFieldOrder) {
    qx::test::TempDir dir;
    qx::OperatorProfile p{qx::new_object_id(), "ayse", "Ayşe Yılmaz", "+905321112233", "a@example.com", "Ayşe Ltd"};
    ASSERT_TRUE(qx::save_operator_profile(dir / "operator_profile.json", p));
    const std::string text = read_file(dir / "operator_profile.json");
    // Key order is checked by the position of each key in the text, so `_id` must come before
    // `username` and `email` before `company_name`.
    EXPECT_LT(text.find("\"_id\""), text.find("\"username\""));
    EXPECT_LT(text.find("\"email\""), text.find("\"company_name\""));
    EXPECT_NE(text.find("Ayşe Yılmaz"), std::string::npos);  // unescaped
    EXPECT_EQ(qx::load_operator_profile(dir / "operator_profile.json"), p);
}

TEST(OperatorProfile, MissingBrokenOrIncompleteFilesGiveNothing) {
    qx::test::TempDir dir;
    EXPECT_FALSE(qx::load_operator_profile(dir / "none.json"));
    write_file(dir / "broken.json", "{not json");
    EXPECT_FALSE(qx::load_operator_profile(dir / "broken.json"));

    // A username of only spaces counts as missing, so the load fails.
    write_file(dir / "no_user.json", R"({"_id": "65a1b2c3d4e5f60718293a4b", "username": "  ", "email": "x@y"})");
    qx::OperatorProfile partial;
    EXPECT_FALSE(qx::load_operator_profile(dir / "no_user.json", &partial));
    // Even though the load fails, the fields it could read still reach the partial profile passed
    // by pointer.
    EXPECT_EQ(partial.id, "65a1b2c3d4e5f60718293a4b");
    EXPECT_EQ(partial.email, "x@y");

    // "123" is not 24 hexadecimal digits, so the `_id` check rejects the file.
    write_file(dir / "bad_id.json", R"({"_id": "123", "username": "ali"})");
    EXPECT_FALSE(qx::load_operator_profile(dir / "bad_id.json"));
}

TEST(OperatorProfile, ObjectIdsAreHexAndDistinct) {
    const std::string a = qx::new_object_id();
    const std::string b = qx::new_object_id();
    EXPECT_TRUE(qx::is_object_id(a)) << a;
    EXPECT_NE(a, b);
    // 'g' is not a hex digit, and the next string has only 23 characters, so both are rejected.
    EXPECT_FALSE(qx::is_object_id("65a1b2c3d4e5f60718293a4g"));
    EXPECT_FALSE(qx::is_object_id("65a1b2c3d4e5f60718293a4"));
}

TEST(InstallationId, MadeOnceThenKept) {
    qx::test::TempDir dir;
    const auto path = dir / "terminal_id.txt";
    const std::string first = qx::load_or_create_installation_id(path);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(first)).isNull()) << first;
    EXPECT_EQ(qx::load_or_create_installation_id(path), first);

    write_file(path, "garbage");
    // Content that does not parse as a UUID is thrown away and a fresh id is made in its place.
    const std::string replaced = qx::load_or_create_installation_id(path);
    EXPECT_NE(replaced, first);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(replaced)).isNull());
}

TEST(InstallationId, UnwritablePlaceStillGivesAnIdForThisRun) {
    qx::test::TempDir dir;
    // Any message about the failed write goes to captured stdout and is discarded, which keeps the
    // test output quiet.
    testing::internal::CaptureStdout();
    const std::string id = qx::load_or_create_installation_id(dir / "no" / "such" / "terminal_id.txt");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(id)).isNull());
}

}  // namespace
