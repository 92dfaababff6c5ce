// The terminal's local store: the outbox keeps what it is given across handles and
// processes, the offline swipe follows the duplicate rule, and the employee copy loads the
// way the window loads it.
#include "attendance/LocalStore.h"
#include "attendance/OutboxSwipe.h"
#include "attendance/RecentSwipes.h"
#include "attendance/SwipeLedger.h"
#include "query/AdoConnection.h"
#include "query/AdoQuery.h"
#include "query/CommFunc.h"
#include "query/ConnectionString.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

#include <sys/stat.h>

namespace {

using Kind = SwipeOutcome::Kind;

class LocalStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_storePath = m_dir.filePath(QStringLiteral("state/store.sqlite"));
        m_db.exec(QStringLiteral("INSERT INTO employ VALUES ('1001', '张三', '01'), ('1002', '李四', '01')"));
        m_connection.setConnectionString(m_db.connectionString());
        m_employees.setConnection(&m_connection);
        m_employees.sqlAdd(QStringLiteral("SELECT * FROM employ"));
        m_employees.open();
        m_clock.set(QDate(2026, 3, 2), QTime(8, 30, 15));
    }

    SwipeOutcome swipeOffline(LocalStore& store, const RecentSwipes* recent = nullptr)
    {
        return OutboxSwipe::run(&m_employees, store, m_clock, recent);
    }

    QTemporaryDir m_dir;
    QString m_storePath;
    TestSupport::DevDatabase m_db;
    AdoConnection m_connection;
    AdoQuery m_employees{QStringLiteral("YgQry")};
    ManualClock m_clock;
};

TEST_F(LocalStoreTest, QueuedSwipeShowsTheOnlineTextAndOutlivesItsHandle)
{
    {
        LocalStore store(m_storePath);
        const SwipeOutcome outcome = swipeOffline(store);
        EXPECT_EQ(outcome.kind, Kind::Recorded);
        EXPECT_EQ(outcome.statusText, QStringLiteral("【1001 张三】 2026-03-02 08:30 刷卡成功！"));
    }
    LocalStore reopened(m_storePath);
    const auto waiting = reopened.oldest(10);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].num, QStringLiteral("1001"));
    EXPECT_EQ(waiting[0].name, QStringLiteral("张三"));
    EXPECT_EQ(waiting[0].date, QDate(2026, 3, 2));
    EXPECT_EQ(waiting[0].time, QTime(8, 30, 15));
    EXPECT_EQ(waiting[0].opdate, QStringLiteral("1999-01-01"));

    // Names of the staff: readable by the terminal's user only; and logged ahead, so that
    // a commit is one synced append.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(m_storePath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TestSupport::fileBytes(m_storePath).mid(18, 2), QByteArray("\x02\x02", 2)) << "not in WAL mode";
}

TEST_F(LocalStoreTest, DuplicateRuleHoldsAgainstTheOutboxStrictAtBothEnds)
{
    LocalStore store(m_storePath);
    EXPECT_EQ(swipeOffline(store).kind, Kind::Recorded);

    m_clock.advanceSecs(179);
    const SwipeOutcome again = swipeOffline(store);
    EXPECT_EQ(again.kind, Kind::AlreadyRecorded);
    EXPECT_EQ(again.statusText, QStringLiteral("【1001 张三】 2026-03-02 08:30 已刷卡"));

    m_clock.advanceSecs(1); // exactly three minutes after the queued one
    EXPECT_EQ(swipeOffline(store).kind, Kind::Recorded);

    // Another employee is not held up by the first one's swipes.
    m_employees.setRecNo(1);
    EXPECT_EQ(swipeOffline(store).kind, Kind::Recorded);
    EXPECT_EQ(store.waitingCount(), 3);

    // A clock set back: a queued swipe ahead of now within the window counts too.
    m_employees.setRecNo(0);
    m_clock.advanceSecs(-300);
    EXPECT_EQ(swipeOffline(store).kind, Kind::AlreadyRecorded);
    EXPECT_EQ(store.waitingCount(), 3);
}

TEST_F(LocalStoreTest, RowsTheServerHoldsCountAsDuplicates)
{
    LocalStore store(m_storePath);
    RecentSwipes recent;
    SwipeOutcome online;
    online.kind = Kind::Recorded;
    online.num = QStringLiteral("1001");
    online.name = QStringLiteral("张三");
    online.instant = QDateTime(QDate(2026, 3, 2), QTime(8, 29, 0), Qt::UTC);
    recent.add(online);

    const SwipeOutcome outcome = swipeOffline(store, &recent);
    EXPECT_EQ(outcome.kind, Kind::AlreadyRecorded);
    EXPECT_EQ(outcome.statusText, QStringLiteral("【1001 张三】 2026-03-02 08:29 已刷卡"));
    EXPECT_EQ(store.waitingCount(), 0);
}

TEST_F(LocalStoreTest, SwipeReadsTheClockFiveTimesLikeTheOnlineOne)
{
    // Every read moves the clock on by 40 s: the window bounds, the date, the time and the
    // shown time are each a read of their own.
    class SteppingClock : public Clock
    {
    public:
        QDateTime now() const override
        {
            const QDateTime value =
                QDateTime(QDate(2026, 3, 2), QTime(23, 59, 0), Qt::UTC).addSecs(40 * m_reads);
            ++m_reads;
            return value;
        }
        mutable int m_reads = 0;
    } clock;

    LocalStore store(m_storePath);
    const SwipeOutcome outcome = OutboxSwipe::run(&m_employees, store, clock);
    EXPECT_EQ(clock.m_reads, 5);
    // Date read third (23:60:20 -> next day), time read fourth (00:01:00), shown fifth.
    const auto waiting = store.oldest(1);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].date, QDate(2026, 3, 3));
    EXPECT_EQ(waiting[0].time, QTime(0, 1, 0));
    EXPECT_EQ(outcome.statusText, QStringLiteral("【1001 张三】 2026-03-03 00:01 刷卡成功！"));
}

TEST_F(LocalStoreTest, NoEmployeeOrEmptyNumberQueuesNothing)
{
    LocalStore store(m_storePath);
    EXPECT_EQ(OutboxSwipe::run(nullptr, store, m_clock).kind, Kind::Nothing);
    m_db.exec(QStringLiteral("INSERT INTO employ VALUES ('', '无号', '02')"));
    m_employees.close();
    m_employees.open();
    m_employees.setRecNo(2);
    EXPECT_EQ(swipeOffline(store).kind, Kind::Nothing);
    EXPECT_EQ(store.waitingCount(), 0);
}

TEST_F(LocalStoreTest, EmployeeCopyLoadsLikeTheServerList)
{
    {
        LocalStore store(m_storePath);
        EXPECT_FALSE(store.hasEmployeeCopy());
        LocalStore::EmployeeCopy copy;
        copy.columns = {QStringLiteral("num"), QStringLiteral("name"), QStringLiteral("dept_no")};
        copy.widths = {10, 20, 10};
        copy.values = {QStringLiteral("0102"), QStringLiteral("王五"), QStringLiteral("01"),
                       QStringLiteral("0101"), QStringLiteral("赵六"), QString()};
        store.replaceEmployeeCopy(copy);
        copy.values.append({QStringLiteral("0103"), QStringLiteral("钱七"), QStringLiteral("02")});
        store.replaceEmployeeCopy(copy); // replaces, never appends
        EXPECT_TRUE(store.hasEmployeeCopy());
    }
    AdoConnection connection;
    connection.setConnectionString(ConnectionString::forFile(m_storePath));
    connection.setMode(AdoConnection::Mode::Read);
    AdoQuery list(QStringLiteral("YgQry"));
    list.setConnection(&connection);
    EXPECT_EQ(CommFunc::OpenTableQuery(&list, QStringLiteral("employ"), QString(), QString()), 3);
    EXPECT_EQ(list.fieldName(0), QStringLiteral("num"));
    EXPECT_EQ(list.fieldDisplayWidth(1), 20);
    EXPECT_EQ(list.valueAsString(0, 0), QStringLiteral("0102")); // in the order loaded
    EXPECT_EQ(list.valueAsString(1, 1), QStringLiteral("赵六"));
    EXPECT_EQ(list.valueAsString(2, 1), QStringLiteral("钱七"));
    // The copy is not the register: deleting from it is refused.
    EXPECT_ANY_THROW(list.deleteCurrent());
}

// The store holds names and swipes: the folders made for it are its owner's alone whatever
// the umask, and a link planted under its name is not followed.
TEST_F(LocalStoreTest, FoldersArePrivateAndLinksAreRefused)
{
    const QString deep = m_dir.filePath(QStringLiteral("a/b/store.sqlite"));
    const mode_t before = ::umask(0);
    {
        LocalStore store(deep);
        EXPECT_EQ(store.waitingCount(), 0);
    }
    ::umask(before);
    for (const char* folder : {"a", "a/b"}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(m_dir.filePath(QLatin1String(folder))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat file;
    ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.sqlite"));
    const QString linked = m_dir.filePath(QStringLiteral("linked.sqlite"));
    ASSERT_TRUE(QFile::link(elsewhere, linked)); // dangling: creating through it would make elsewhere
    EXPECT_ANY_THROW(LocalStore{linked});
    EXPECT_FALSE(QFile::exists(elsewhere));
    {
        LocalStore real(elsewhere);
    }
    EXPECT_ANY_THROW(LocalStore{linked});
    EXPECT_ANY_THROW((LocalStore{linked, LocalStore::Access::ReadOnly}));
}

// A damaged store is kept for inspection beside a new one; a deleted one is made again
// before the next swipe goes into it.
TEST_F(LocalStoreTest, DamagedStoreIsMovedAsideAndADeletedOneMadeAgain)
{
    QDir().mkpath(QFileInfo(m_storePath).absolutePath());
    const QByteArray garbage(8192, '\x5a');
    TestSupport::writeFile(m_storePath, garbage);
    {
        LocalStore store(m_storePath);
        EXPECT_EQ(store.movedAside(), m_storePath + QStringLiteral(".damaged"));
        EXPECT_EQ(TestSupport::fileBytes(store.movedAside()), garbage);
        EXPECT_EQ(swipeOffline(store).kind, Kind::Recorded);
        EXPECT_EQ(store.waitingCount(), 1);

        // Deleted under a running terminal: made again, with what waited in the old file,
        // read through the handle still open on it.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(m_storePath + QLatin1String(suffix));
        // Filled from the ledger beside it: nothing left to carry over from the old handle.
        store.takeDamage();
        EXPECT_EQ(store.revalidate(true), 0);
        const std::optional<LocalStore::Damage> remade = store.takeDamage();
        ASSERT_TRUE(remade.has_value());
        EXPECT_TRUE(remade->remade);
        EXPECT_EQ(remade->requeued, 1);
        EXPECT_TRUE(QFile::exists(m_storePath));
        m_employees.setRecNo(1);
        EXPECT_EQ(swipeOffline(store).kind, Kind::Recorded);
        EXPECT_EQ(store.waitingCount(), 2);
        EXPECT_EQ(store.revalidate(true), 0); // nothing happened since
    }
    LocalStore reopened(m_storePath, LocalStore::Access::ReadOnly);
    const std::vector<StoredSwipe> waiting = reopened.oldest(10);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].num, QStringLiteral("1001"));
    EXPECT_EQ(waiting[1].num, QStringLiteral("1002"));

    // A second damage keeps the first one's copy too, and the swipes that waited in the
    // damaged file come back from the ledger beside it.
    TestSupport::writeFile(m_storePath, garbage);
    LocalStore again(m_storePath);
    EXPECT_EQ(again.movedAside(), m_storePath + QStringLiteral(".damaged.2"));
    EXPECT_EQ(again.waitingCount(), 2);
    const std::optional<LocalStore::Damage> damage = again.takeDamage();
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(damage->movedTo, m_storePath + QStringLiteral(".damaged.2"));
    EXPECT_EQ(damage->requeued, 2);
}

// Looking at a store (kqdb outbox) makes, changes and moves nothing.
TEST_F(LocalStoreTest, ReadOnlyOpenChangesNothing)
{
    {
        LocalStore store(m_storePath);
        ASSERT_EQ(swipeOffline(store).kind, Kind::Recorded);
    }
    const QByteArray before = TestSupport::fileBytes(m_storePath);
    {
        LocalStore store(m_storePath, LocalStore::Access::ReadOnly);
        EXPECT_EQ(store.waitingCount(), 1);
        EXPECT_ANY_THROW(
            store.enqueue(StoredSwipe{0, QStringLiteral("1"), QStringLiteral("x"), QDate(2026, 3, 2),
                                      QTime(8, 0), QStringLiteral("1999-01-01")}));
    }
    EXPECT_EQ(TestSupport::fileBytes(m_storePath), before);

    const QString missing = m_dir.filePath(QStringLiteral("none/store.sqlite"));
    EXPECT_ANY_THROW((LocalStore{missing, LocalStore::Access::ReadOnly}));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(missing).absolutePath()));

    const QString damaged = m_dir.filePath(QStringLiteral("damaged.sqlite"));
    TestSupport::writeFile(damaged, QByteArray(4096, '\x5a'));
    EXPECT_ANY_THROW((LocalStore{damaged, LocalStore::Access::ReadOnly}.waitingCount()));
    EXPECT_TRUE(QFile::exists(damaged));
    EXPECT_FALSE(QFile::exists(damaged + QStringLiteral(".damaged")));
}

// Each `kqdb swipe` a server confirms opens the store, keeps the swipe and lets go of those
// kept past their time: the record beside the store, read whole and checked line by line at
// every opening, must not grow with the swipes made, only with those kept.
TEST_F(LocalStoreTest, RecordBesideTheStoreStaysShortAsSwipesComeAndGo)
{
    const QDateTime first(QDate(2026, 3, 2), QTime(7, 0), Qt::UTC);
    int kept = 0;
    for (int i = 0; i < 300; ++i) {
        const QDateTime at = first.addSecs(qint64(i) * 20 * 60);
        LocalStore store(m_storePath);
        store.retain({StoredSwipe{0, QStringLiteral("1001"), QStringLiteral("张三"), at.date(), at.time(),
                                  QStringLiteral("1999-01-01")}},
                     QStringLiteral("server A"), at);
        kept = store.retainedCount();
    }
    ASSERT_GE(kept, 1);
    const QList<QByteArray> lines = TestSupport::fileBytes(SwipeLedger::pathFor(m_storePath)).split('\n');
    // Every swipe but the last let go of: one line kept, two written for each swipe since the
    // last rewrite: a few dozen at most.
    EXPECT_LE(lines.size() - 1, 2 * kept + LocalStore::kRecordSlack + 2);
    const SwipeLedger::Contents contents = SwipeLedger(SwipeLedger::pathFor(m_storePath)).read();
    EXPECT_EQ(contents.damagedLines, 0);
    ASSERT_EQ(int(contents.live.size()), kept);
    EXPECT_EQ(contents.live.rbegin()->second.swipe.instant(), first.addSecs(299 * 20 * 60));
}

// The record beside the store is read back by every later version: its lines keep their
// form byte for byte, and swipes of any date (before 1970, at the end of the range) come
// back from it whole when the store is gone.
TEST_F(LocalStoreTest, TheRecordKeepsItsLineFormAndGivesBackSwipesOfAnyDate)
{
    const SwipeLedger::Entry entry{SwipeLedger::State::Confirmed,
                                   StoredSwipe{0, QStringLiteral("1001"), QStringLiteral("张\t三\\"),
                                               QDate(2026, 3, 2), QTime(8, 0, 5),
                                               QStringLiteral("1999-01-01")},
                                   QStringLiteral("s1"), 1772438405};
    EXPECT_EQ(
        SwipeLedger::line(entry),
        QByteArray("c\t1001\t1772438405\t\xe5\xbc\xa0\\t\xe4\xb8\x89\\\\\t1772409600\t28805\t1999-01-01\ts1\t"
                   "1772438405\t20bf2e7419b35578\n"));

    const std::vector<StoredSwipe> queued = {
        {0, QStringLiteral("0004"), QStringLiteral("末"), QDate(9999, 12, 31), QTime(23, 59, 59),
         QStringLiteral("1999-01-01")},
        {0, QStringLiteral("0001"), QStringLiteral("甲"), QDate(1899, 12, 30), QTime(0, 0),
         QStringLiteral("1999-01-01")},
        {0, QStringLiteral("0003"), QStringLiteral("张\t三\\\n"), QDate(2026, 3, 2), QTime(8, 0, 5),
         QStringLiteral("1999-01-01")},
        {0, QStringLiteral("0002"), QStringLiteral("乙"), QDate(1969, 12, 31), QTime(23, 59, 59),
         QStringLiteral("1999-01-01")}};
    {
        LocalStore store(m_storePath);
        for (const StoredSwipe& swipe : queued)
            store.enqueue(swipe);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(m_storePath + QLatin1String(suffix));
    LocalStore again(m_storePath);
    const std::optional<LocalStore::Damage> remade = again.takeDamage();
    ASSERT_TRUE(remade.has_value());
    EXPECT_EQ(remade->requeued, 4);
    // Queued again oldest first.
    const std::vector<StoredSwipe> back = again.oldest(10);
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 0; i < back.size(); ++i) {
        const StoredSwipe& expected = queued[std::array<size_t, 4>{1, 3, 2, 0}[i]];
        EXPECT_EQ(back[i].num, expected.num);
        EXPECT_EQ(back[i].name, expected.name);
        EXPECT_EQ(back[i].date, expected.date);
        EXPECT_EQ(back[i].time, expected.time);
        EXPECT_EQ(back[i].opdate, expected.opdate);
    }
}

TEST(LocalStorePath, OneFilePerServerDatabaseNamedWithoutThePassword)
{
    const QString plain = ConnectionString::forServer(QStringLiteral("host=db1 dbname=kq user=term"));
    const QString withPassword =
        ConnectionString::forServer(QStringLiteral("host=db1 password='s3cr et' dbname=kq user=term"));
    const QString uri = ConnectionString::forServer(QStringLiteral("postgresql://term:s3cret@db1/kq"));
    const QString uriPlain = ConnectionString::forServer(QStringLiteral("postgresql://term@db1/kq"));
    const QString uriParam = ConnectionString::forServer(
        QStringLiteral("postgresql://term@db1/kq?password=s3cret&sslmode=require"));

    EXPECT_EQ(LocalStore::pathFor(plain), LocalStore::pathFor(withPassword));
    EXPECT_EQ(LocalStore::pathFor(uri), LocalStore::pathFor(uriPlain));
    EXPECT_NE(LocalStore::pathFor(plain), LocalStore::pathFor(ConnectionString::forServer(
                                              QStringLiteral("host=db2 dbname=kq user=term"))));
    for (const QString& text : {withPassword, uri, uriParam}) {
        EXPECT_FALSE(LocalStore::displayText(text).contains(QStringLiteral("s3cr"))) << text.toStdString();
        EXPECT_FALSE(LocalStore::pathFor(text).contains(QStringLiteral("s3cr")));
    }
    EXPECT_TRUE(LocalStore::displayText(uriParam).contains(QStringLiteral("require")));

    qputenv("XDG_STATE_HOME", "/tmp/tavelo-state-test");
    EXPECT_TRUE(
        LocalStore::pathFor(plain).startsWith(QStringLiteral("/tmp/tavelo-state-test/tavelo/store-")));
}

} // namespace
