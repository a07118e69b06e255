// xrfresults push into a real PostgreSQL server started here: results of
// several instruments in one database, each exactly once, whatever the
// order of pushes, re-runs and kills.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include "resultschema.h"
#include "scratchpostgres.h"
#include "testsupport.h"
#include "xrfresultsprocess.h"

using XrfResultsProcess::Run;

namespace {
const QString serialA = QStringLiteral("XL5-70312"); // the bundled configuration's
const QString serialB = QStringLiteral("XL2-11840");
const QString samples = QStringLiteral(XRF_SOURCE_DIR "/samples");
} // namespace

class TestFleetPush : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachResultOnceAcrossInstrumentsRerunsAndKills();
    void elementViewGivesTheStoredConcentrations();
    void refusedLoginChangesNothing();
    void refusedResultIsNamedTheRestSent();
    void aNewFileBringsItsOwnFilters();

private:
    Run xr(const QString &data, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment())
    {
        QStringList all { "--data", m_dir.filePath(data) };
        if (data == "b")
            all << "--config" << m_dir.filePath("config-b");
        return XrfResultsProcess::run(all + args, 120000, QString(),
                                      env.isEmpty() ? m_server.environment() : env);
    }
    QString localDb(const QString &data, const QString &serial) const
    {
        return m_dir.filePath(data + "/db/" + serial + ".sqlite");
    }
    QList<QVariantList> rows(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database("fleet"));
        QList<QVariantList> all;
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return all;
        }
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            all << row;
        }
        return all;
    }
    int count(const QString &sql) { return rows(sql).value(0).value(0, -1).toInt(); }

    QTemporaryDir m_dir;
    ScratchPostgres m_server;
};

void TestFleetPush::initTestCase()
{
    if (ScratchPostgres::binDir().isEmpty())
        QSKIP("No PostgreSQL server binaries (Debian package postgresql): the push is not tried");
    QString error;
    QVERIFY2(m_server.start({ "fsync=off" }, &error), qPrintable(error));
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "fleet");
    QVERIFY2(db.isValid(), "Qt's PostgreSQL driver (libqt5sql5-psql) is missing");
    db.setHostName(m_server.socketDir());
    db.setPort(m_server.port());
    db.setUserName(m_server.user());
    db.setPassword(m_server.password());
    db.setDatabaseName("postgres");
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QSqlQuery(db).exec("CREATE DATABASE lab");
    db.close();
    db.setDatabaseName("lab");
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));

    // Instrument b: the same samples under another serial number.
    const QString config = m_dir.filePath("config-b");
    QVERIFY(QDir().mkpath(config));
    for (const QString &name : QDir(XRF_SOURCE_DIR "/config").entryList({ "*.json" }))
        QVERIFY(QFile::copy(XRF_SOURCE_DIR "/config/" + name, config + '/' + name));
    QJsonObject universal
            = QJsonDocument::fromJson(TestSupport::readFile(config + "/universal.json")).object();
    universal["hardware.config"] = QJsonObject { { "insSerialNumber", serialB } };
    QFile::remove(config + "/universal.json");
    QVERIFY(TestSupport::writeFile(config + "/universal.json", QJsonDocument(universal).toJson()));
    for (const char *data : { "a", "b" }) {
        const Run stored = xr(data, { "store", samples });
        QVERIFY2(stored.exitCode == 0, qPrintable(stored.err));
    }
    QCOMPARE(TestSupport::querySqlite(localDb("b", serialB), "SELECT count(*) FROM analysisresult"),
             QVariantList { 7 });
}

void TestFleetPush::cleanupTestCase()
{
    if (QSqlDatabase::contains("fleet")) {
        QSqlDatabase::database("fleet").close();
        QSqlDatabase::removeDatabase("fleet");
    }
    m_server.stop();
}

void TestFleetPush::eachResultOnceAcrossInstrumentsRerunsAndKills()
{
    const QString url = m_server.url("lab");
    const Run dry = xr("a", { "push", "--to", url, "--dry-run" });
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(dry.out,
             serialA + ": would send 7, already there 0 (the fleet schema would be created)\n");
    QCOMPARE(count("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 0);

    // Killed before the third commit: two batches of two are there.
    QProcessEnvironment crash = m_server.environment();
    crash.insert("XRF_CRASH_POINT", "push-before-commit-3");
    const Run killed = xr("a", { "push", "--to", url, "--batch", "2" }, crash);
    QCOMPARE(killed.status, QProcess::CrashExit);
    QCOMPARE(count("SELECT count(*) FROM analysisresult"), 4);

    const Run resumed = xr("a", { "push", "--to", url, "--batch", "2" });
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
    QCOMPARE(resumed.out, serialA + ": sent 3, already there 4, failed 0\n");
    // Another instrument, through the socket, as a role with only the rights
    // docs/FLEET.md grants.
    for (const QString &grant :
         { QString("CREATE ROLE pusher LOGIN PASSWORD '%1'").arg(m_server.password()),
           QString("GRANT INSERT ON ALL TABLES IN SCHEMA public TO pusher"),
           QString("GRANT SELECT, UPDATE ON instruments TO pusher"),
           QString("GRANT SELECT ON analysisresult TO pusher"),
           QString("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO pusher") })
        QVERIFY2(QSqlQuery(QSqlDatabase::database("fleet")).exec(grant), qPrintable(grant));
    const Run other = xr(
            "b",
            { "push", "--to", QString(m_server.socketUrl("lab")).replace("fleet@", "pusher@") });
    QVERIFY2(other.exitCode == 0, qPrintable(other.err));
    QCOMPARE(other.out, serialB + ": sent 7, already there 0, failed 0\n");
    QCOMPARE(xr("a", { "push", "--to", url }).out,
             serialA + ": sent 0, already there 7, failed 0\n");
    QCOMPARE(xr("b", { "push", "--to", url, "--dry-run" }).out,
             serialB + ": would send 0, already there 7\n");

    // Every row of every result table once per instrument; test ids kept.
    QCOMPARE(count("SELECT count(DISTINCT (serial, testdatetime, tidname)) FROM analysisresult"),
             14);
    for (const ResultSchema::Table &table : ResultSchema::tables()) {
        if (!table.hasColumn("testId"))
            continue;
        for (const auto &[data, serial] :
             { std::pair { "a", serialA }, std::pair { "b", serialB } }) {
            const int local = TestSupport::querySqlite(localDb(data, serial),
                                                       "SELECT count(*) FROM " + table.name
                                                               + " WHERE testId IS NOT NULL")
                                      .value(0)
                                      .toInt();
            QVERIFY2(count(QString("SELECT count(*) FROM %1 WHERE serial = '%2'")
                                   .arg(table.name, serial))
                             == local,
                     qPrintable(table.name + ' ' + serial));
        }
    }
    const QVariant localId
            = TestSupport::querySqlite(
                      localDb("b", serialB),
                      "SELECT testId FROM analysisresult WHERE tidName = 'O''Brien pipe 3'")
                      .value(0);
    QCOMPARE(rows(QString("SELECT testid FROM analysisresult WHERE serial = '%1' AND tidname = "
                          "'O''Brien pipe 3'")
                          .arg(serialB)),
             QList<QVariantList> { { localId.toLongLong() } });
    // A spectrum arrives byte for byte.
    const QByteArray spectrum
            = TestSupport::querySqlite(localDb("a", serialA),
                                       "SELECT data FROM spectrum ORDER BY id LIMIT 1")
                      .value(0)
                      .toByteArray();
    QVERIFY(!spectrum.isEmpty());
    QCOMPARE(count(QString("SELECT count(*) FROM spectrum WHERE serial = '%1' AND data = '\\x%2'")
                           .arg(serialA, QString::fromLatin1(spectrum.toHex()))),
             1);
}

void TestFleetPush::elementViewGivesTheStoredConcentrations()
{
    QFile file(samples + "/01-stainless-316.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject sample = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject analysis = sample["analysis"].toObject();
    QMap<QString, QPair<double, double>> expected;
    for (const QJsonValue &e : sample["chemistry"].toArray())
        expected.insert(e["elementName"].toString(),
                        { e["concentration"].toDouble(), e["error"].toDouble() });

    const QString utc = analysis["testDateTime"].toString();
    QDateTime when = QDateTime::fromString(utc, "yyyy-MM-dd hh:mm:ss.zzz");
    when.setTimeSpec(Qt::UTC);
    const QList<QVariantList> view
            = rows(QString("SELECT element, concentration, error, unit, test_name, method, "
                           "to_char(datetime_utc, 'YYYY-MM-DD HH24:MI:SS.MS'), "
                           "to_char(datetime_lab, 'YYYY-MM-DD HH24:MI:SS.MS') FROM result_elements "
                           "WHERE serial = '%1' AND test_name = '%2' ORDER BY element")
                           .arg(serialA, analysis["tidName"].toString()));
    QCOMPARE(view.size(), expected.size());
    auto e = expected.cbegin();
    for (const QVariantList &row : view) {
        QCOMPARE(row.at(0).toString(), e.key());
        // Stored as single precision by the instrument.
        QCOMPARE(float(row.at(1).toDouble()), float(e.value().first));
        QCOMPARE(float(row.at(2).toDouble()), float(e.value().second));
        QCOMPARE(row.at(3).toString(), QString("%"));
        QCOMPARE(row.at(5).toString(), analysis["methodDispName"].toString());
        QCOMPARE(row.at(6).toString(), utc);
        QCOMPARE(row.at(7).toString(), when.toLocalTime().toString("yyyy-MM-dd hh:mm:ss.zzz"));
        ++e;
    }
}

void TestFleetPush::refusedLoginChangesNothing()
{
    // Opening a database bumps its change counter; its rows and the other
    // files must stay as they are.
    auto fingerprint = [this] {
        QStringList files;
        QDirIterator it(m_dir.filePath("a"), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Read through the file itself below.
            if (path.endsWith("-wal") || path.endsWith("-shm"))
                continue;
            QCryptographicHash hash(QCryptographicHash::Sha1);
            if (path.endsWith(".sqlite")) {
                for (const QVariant &table : TestSupport::querySqlite(
                             path, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
                    QStringList values { "quote(rowid)" };
                    for (const QVariant &column : TestSupport::querySqlite(
                                 path,
                                 "SELECT name FROM pragma_table_info('" + table.toString() + "')"))
                        values << "quote(" + column.toString() + ")";
                    for (const QVariant &row : TestSupport::querySqlite(
                                 path,
                                 "SELECT " + values.join("||','||") + " FROM " + table.toString()))
                        hash.addData(row.toByteArray());
                }
            } else if (!path.endsWith("/xrfresults.log")) {
                hash.addData(TestSupport::readFile(path));
            }
            files << path + ' ' + hash.result().toHex();
        }
        files.sort();
        return files;
    };
    const QStringList before = fingerprint();
    const int stored = count("SELECT count(*) FROM analysisresult");
    QVERIFY(stored > 0);

    const Run refused = xr("a", { "push", "--to", m_server.url("lab") },
                           m_server.environment("not-the-password"));
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QString());
    QVERIFY2(refused.err.startsWith("xrfresults: ") && refused.err.count('\n') == 1,
             qPrintable(refused.err));
    QVERIFY2(refused.err.contains("password authentication failed"), qPrintable(refused.err));
    // A password on the command line is refused before anything is tried.
    QCOMPARE(xr("a", { "push", "--to", "postgresql://fleet:fleet-secret@127.0.0.1/lab" }).exitCode,
             1);
    QCOMPARE(fingerprint(), before);
    QCOMPARE(count("SELECT count(*) FROM analysisresult"), stored);
}

void TestFleetPush::refusedResultIsNamedTheRestSent()
{
    QSqlQuery q(QSqlDatabase::database("fleet"));
    // Its rows go with it.
    QVERIFY(q.exec(QString("DELETE FROM analysisresult WHERE serial = '%1' AND tidname LIKE "
                           "'O''Brien%'")
                           .arg(serialA)));
    QVERIFY(q.exec("ALTER TABLE analysisresult ADD CONSTRAINT lims_rule CHECK (tidname NOT LIKE "
                   "'O''Brien%') NOT VALID"));
    const Run refused = xr("a", { "push", "--to", m_server.url("lab") });
    QCOMPARE(refused.exitCode, 3);
    QCOMPARE(refused.out, serialA + ": sent 0, already there 6, failed 1\n");
    QVERIFY2(
            refused.err.startsWith("xrfresults: not sent: 2026-11-26 15:33:08.006 O'Brien pipe 3: ")
                    && refused.err.count('\n') == 1,
            qPrintable(refused.err));
    QVERIFY(q.exec("ALTER TABLE analysisresult DROP CONSTRAINT lims_rule"));
    QCOMPARE(xr("a", { "push", "--to", m_server.url("lab") }).out,
             serialA + ": sent 1, already there 6, failed 0\n");
    QCOMPARE(count("SELECT count(*) FROM analysisresult"), 14);
    QCOMPARE(count(QString("SELECT count(*) FROM elementresult WHERE serial = '%1'").arg(serialA)),
             TestSupport::querySqlite(localDb("a", serialA), "SELECT count(*) FROM elementresult")
                     .value(0)
                     .toInt());
}

// An instrument whose file is made new numbers its filters from 1 again:
// the new results' spectra name the new file's filters, not the old ones.
void TestFleetPush::aNewFileBringsItsOwnFilters()
{
    const QString url = m_server.url("lab");
    QCOMPARE(xr("a", { "push", "--to", url }).exitCode, 0);
    QCOMPARE(xr("a", { "delete", "--all", "--yes" }).exitCode, 0);
    // A new test with the collimated filter, which is the new file's first.
    QJsonObject test
            = QJsonDocument::fromJson(TestSupport::readFile(samples + "/03-coating-au-ni-cu.json"))
                      .object();
    test.remove("images");
    QJsonObject analysis = test.value("analysis").toObject();
    analysis.insert("tidName", "after the erase");
    test.insert("analysis", analysis);
    const QString file = m_dir.filePath("after-erase.json");
    QVERIFY(TestSupport::writeFile(file, QJsonDocument(test).toJson()));
    QCOMPARE(xr("a", { "store", file }).exitCode, 0);
    const QString local = localDb("a", serialA);
    const QVariantList filter = TestSupport::querySqlite(
            local,
            "SELECT f.diameter || ' ' || f.hasCollimator FROM spectrum s JOIN filterprops f "
            "ON f.id = s.filterPosition");
    QVERIFY(!filter.isEmpty());
    const Run pushed = xr("a", { "push", "--to", url });
    QVERIFY2(pushed.exitCode == 0, qPrintable(pushed.err));
    const QString dbId
            = TestSupport::querySqlite(local, "SELECT dbId FROM devinfo").value(0).toString();
    const QString tidName = QStringLiteral("after the erase");
    const QList<QVariantList> served = rows(
            QStringLiteral("SELECT f.diameter || ' ' || (CASE WHEN f.hascollimator THEN 1 ELSE 0 "
                           "END) FROM spectrum s JOIN analysisresult a ON a.resultid = s.resultid "
                           "JOIN filterprops f ON f.serial = a.serial AND f.dbid = a.dbid AND "
                           "f.id = s.filterposition WHERE a.serial = '%1' AND a.dbid = '%2' AND "
                           "a.tidname = '%3'")
                    .arg(serialA, dbId, tidName));
    QCOMPARE(served.size(), filter.size());
    for (int i = 0; i < served.size(); ++i)
        QCOMPARE(served.at(i).value(0).toString(), filter.at(i).toString());
    // The first file's filters stay for the first file's results.
    QVERIFY(count(QStringLiteral("SELECT count(DISTINCT dbid) FROM filterprops WHERE serial = "
                                 "'%1'")
                          .arg(serialA))
            >= 2);
}

QTEST_GUILESS_MAIN(TestFleetPush)
#include "tst_fleetpush.moc"
