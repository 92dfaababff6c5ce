// Which texts name a server and which a file, and that a password written into one
// stays out of everything meant to be shown.
#include "query/ConnectionString.h"
#include "query/DatabaseTarget.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Kind = DatabaseTarget::Kind;

TEST(DatabaseTargetTest, Classification)
{
    const struct
    {
        const char* text;
        Kind kind;
    } cases[] = {
        {"", Kind::None},
        {" \t\r\n", Kind::None},
        {"/srv/att/kq.mdb", Kind::File},
        {"kq.mdb", Kind::File},
        {"./dbname=kq", Kind::File},
        {"C:\\Att\\mdb\\kq.mdb", Kind::File},
        {"/tmp/a;b=c/kq.mdb", Kind::File},
        {"postgresql:/kq", Kind::File},
        {"POSTGRESQL://host/kq", Kind::File}, // libpq knows the prefixes in lower case only
        {"file:///srv/kq.mdb", Kind::File},
        {"postgresql:///kq", Kind::Server},
        {"postgres://u@db.example/kq?sslmode=verify-full", Kind::Server},
        {"  postgresql://  ", Kind::Server},
        {"service=kq", Kind::Server},
        {"host=/run/pg dbname=kq", Kind::Server},
        {"dbname = 'kq 2' user=att", Kind::Server},
        {"sslmode=verify-full host=db.example", Kind::Server},
    };
    for (const auto& c : cases) {
        const DatabaseTarget target = DatabaseTarget::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(target.kind(), c.kind) << c.text;
        EXPECT_TRUE(target.isValid()) << c.text;
    }
}

TEST(DatabaseTargetTest, FileTargetIsTheTrimmedPathInTodaysConnectionString)
{
    const DatabaseTarget target = DatabaseTarget::parse(QStringLiteral(" /srv/考勤;2/kq.mdb\t"));
    EXPECT_EQ(target.filePath(), QStringLiteral("/srv/考勤;2/kq.mdb"));
    EXPECT_EQ(target.displayText(), target.filePath());
    EXPECT_EQ(target.conninfo(), QString());
    EXPECT_EQ(target.connectionString(), ConnectionString::forFile(QStringLiteral("/srv/考勤;2/kq.mdb")));
    EXPECT_EQ(DatabaseTarget().connectionString(), QString());
}

TEST(DatabaseTargetTest, ServerTextReachesLibpqAsItsOwnParse)
{
    const struct
    {
        const char* text;
        const char* conninfo;
    } cases[] = {
        {"service=kq", "service='kq'"},
        {"host=/run/pg  port=5433 dbname = 'kq 2'", "host='/run/pg' port='5433' dbname='kq 2'"},
        {"postgresql:///kq", "dbname='kq'"},
        {"postgresql://att@db.example:6432/kq?sslmode=verify-full&sslrootcert=/etc/ca.pem",
         "user='att' dbname='kq' host='db.example' port='6432' sslmode='verify-full' "
         "sslrootcert='/etc/ca.pem'"},
        {"dbname='it\\'s' options='-c x=\\\\y'", "dbname='it\\'s' options='-c x=\\\\y'"},
    };
    for (const auto& c : cases) {
        const DatabaseTarget target = DatabaseTarget::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(target.isServer()) << c.text;
        // libpq's order of keywords: compare as sets of pairs.
        QStringList got = target.conninfo().split(u' ');
        QStringList want = QString::fromUtf8(c.conninfo).split(u' ');
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.text;
        EXPECT_EQ(target.connectionString(), ConnectionString::forServer(target.conninfo()));
        EXPECT_EQ(target.displayText(), target.conninfo()) << c.text;
    }
}

TEST(DatabaseTargetTest, PasswordIsHandedOnButNeverShown)
{
    const char* texts[] = {
        "host=db.example password=S3cr3t-pw dbname=kq",
        "host=db.example password='S3cr3t-pw' sslpassword=S3cr3t-pw dbname=kq",
        "postgresql://att:S3cr3t-pw@db.example/kq",
        "postgresql://att@db.example/kq?password=S3cr3t-pw",
    };
    for (const char* text : texts) {
        const DatabaseTarget target = DatabaseTarget::parse(QString::fromUtf8(text));
        ASSERT_TRUE(target.isServer() && target.isValid()) << text;
        EXPECT_TRUE(target.conninfo().contains(QStringLiteral("password='S3cr3t-pw'"))) << text;
        EXPECT_FALSE(target.displayText().contains(QStringLiteral("S3cr3t"))) << text;
        EXPECT_FALSE(target.displayText().contains(QStringLiteral("password"))) << text;
        EXPECT_TRUE(target.displayText().contains(QStringLiteral("host='db.example'"))) << text;
    }
}

TEST(DatabaseTargetTest, UnreadableServerTextIsNeitherAFileNorQuoted)
{
    // Each of these makes libpq quote a piece of the text in its complaint.
    const char* texts[] = {
        "host=db password=S3cr3t pw", // a password with a blank, unquoted
        "host=db passwrd=S3cr3t",     // a misspelt keyword
        "host=db password='S3cr3t",   // an open quote
        "postgresql://att:S3cr3t%zz@db/kq", "postgresql://att@db/kq?password=S3cr3t&bogus=1",
    };
    for (const char* text : texts) {
        const DatabaseTarget target = DatabaseTarget::parse(QString::fromUtf8(text));
        EXPECT_TRUE(target.isServer()) << text;
        EXPECT_FALSE(target.isValid()) << text;
        EXPECT_EQ(target.connectionString(), QString()) << text;
        EXPECT_EQ(target.conninfo(), QString()) << text;
        EXPECT_FALSE(target.problem().isEmpty());
        EXPECT_FALSE(target.problem().contains(QStringLiteral("S3cr3t"))) << text;
        EXPECT_FALSE(target.displayText().contains(QStringLiteral("S3cr3t"))) << text;
    }
}

} // namespace
