// Download and extraction end to end against a real HTTP server on loopback,
// an offline mirror folder and file: URLs.

#include "jobs/create_gpx.h"
#include "jobs/run_job.h"
#include "platform/download_file.h"
#include "jobs/download_gnis_zip.h"
#include "http_test_server.h"
#include "gazetteer/states.h"
#include "test_main.h"
#include "test_support.h"
#include "zip_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QDateTime>
#include <QUrl>

#include <csignal>
#include <sys/resource.h>

using namespace gnis;
using namespace testsupport;

namespace {

// gnis.gpx without its time line, which differs from run to run.
QByteArray withoutTime(QByteArray gpx) {
    const qsizetype at = gpx.indexOf("<time>");
    return at < 0 ? gpx : gpx.remove(at, gpx.indexOf("\r\n", at) - at);
}

// What a run left in the output folder: files, hidden ones and folders.
QStringList entriesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

const QString k2021 = "/StagedProducts/GeographicNames/Archive/MainDomestic/";

// The frozen 2021 layout: 20 columns with ELEV_IN_M, UTF-8 with a byte-order mark, CR LF.
const QByteArray kText2021 =
    "\xEF\xBB\xBF" "FEATURE_ID|FEATURE_NAME|FEATURE_CLASS|STATE_ALPHA|STATE_NUMERIC|COUNTY_NAME|COUNTY_NUMERIC|"
    "PRIMARY_LAT_DMS|PRIM_LONG_DMS|PRIM_LAT_DEC|PRIM_LONG_DEC|SOURCE_LAT_DMS|SOURCE_LONG_DMS|SOURCE_LAT_DEC|"
    "SOURCE_LONG_DEC|ELEV_IN_M|ELEV_IN_FT|MAP_NAME|DATE_CREATED|DATE_EDITED\r\n"
    "607448|Mount Greylock|Summit|MA|25|Berkshire|003|423815N|0730958W|42.6375821|-73.1662155|||||1063|3488|Williamstown|02/24/1974|\r\n"
    "604441|Williams College|School|MA|25|Berkshire|003|424245N|0731218W|42.7125|-73.205|||||196|643|North Adams|02/24/1974|\r\n"
    "607448|Mount Greylock|Summit|MA|25|Berkshire|003|423815N|0730958W|42.6375821|-73.1662155|||||1063|3488|Williamstown|02/24/1974|\r\n";

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT
    QTemporaryDir mirror_; // laid out like the USGS bucket, and like the 2009 server
    QTemporaryDir config_;
    std::unique_ptr<HttpTestServer> server_;

    struct Run {
        bool ok;
        QString statusBar;
        QStringList status;
        GpxStats stats;
    };
    Run run(const QString& server, const QString& states, const QString& out, GnisSource source = GnisSource::Current,
            int stallMs = 60000) {
        JobSettings s;
        s.outputFolder = fsPath(out);
        [&] { QVERIFY(FindStates(states.toStdString(), s.states).ok()); }();
        s.source = source;
        s.gnisServer = server.toStdString();
        s.stallTimeoutMs = stallMs; // the server always answers at once: a generous connect time-out
        s.connectTimeoutMs = 20000;
        Recorder rec;
        Run r;
        const JobOutcome outcome = RunJob(Job::Gpx, s, rec);
        r.ok = outcome.ok;
        r.stats = outcome.stats;
        r.statusBar = QString::fromStdString(outcome.text);
        r.status = rec.status;
        return r;
    }
    // The GPX of one state made from the user's own archive, without any server.
    QByteArray reference(const QString& code, const QString& archive) {
        QTemporaryDir dir;
        JobSettings s;
        s.outputFolder = fsPath(dir.path());
        s.states = {FindState(code.toStdString())};
        s.inputArchive = fsPath(archive);
        Recorder rec;
        const JobOutcome outcome = RunJob(Job::Gpx, s, rec);
        [&] { QVERIFY2(outcome.ok, outcome.text.c_str()); }();
        return withoutTime(readAll(dir.path() + "/gnis.gpx"));
    }

private slots:
    void initTestCase() {
        isolateConfiguration(config_.path());
        // The real current texts, in archives with the metadata and picture the USGS packs beside them.
        for (const QByteArray code : {"MA", "HI", "RI"}) {
            const ToolRun text = runTool("unzip", {"-p", currentSample(code), "Text/DomesticNames_" + code + ".txt"});
            QVERIFY(text.exitCode == 0 && text.out.size() > 400000);
            QVERIFY(putFile(bucketArchive(mirror_.path(), code), domesticNamesArchive(code, text.out)));
        }
        QVERIFY(putFile(bucketArchive(mirror_.path(), "GU"), "<html>not an archive</html>"));
        QVERIFY(putFile(bucketArchive(mirror_.path(), "VT"), readAll(currentSample("MA")))); // the wrong state's
        QVERIFY(putInMirror(mirror_.path(), "MA", readAll(sampleArchive())));
        QVERIFY(putFile(mirror_.path() + k2021 + "MA_Features_20210825.txt", kText2021));
        Archive national;
        national.members << Member{"NationalFile_20210825.txt", kText2021} << Member{"readme.pdf", "%PDF-1.4"};
        QVERIFY(putFile(mirror_.path() + k2021 + "NationalFile.zip", national.bytes()));
        server_ = std::make_unique<HttpTestServer>(mirror_.path());
    }

    void gazetteerLocations_data() {
        QTest::addColumn<GnisSource>("source");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("url"); // empty: the source has no such file
        QTest::addColumn<bool>("zipped");
        const QString s3 = "https://prd-tnm.s3.amazonaws.com/StagedProducts/GeographicNames/";
        QTest::newRow("current nation") << GnisSource::Current << "US" << ""
                                        << s3 + "DomesticNames/DomesticNames_National_Text.zip" << true;
        QTest::newRow("2021 state, plain text") << GnisSource::Archive2021 << "PR" << ""
                                                << s3 + "Archive/MainDomestic/PR_Features_20210825.txt" << false;
        QTest::newRow("2009 has no nation") << GnisSource::Classic2009 << "US" << "" << "" << true;
        QTest::newRow("another server") << GnisSource::Current << "WY" << "http://mirror.example/gnis/"
                                        << "http://mirror.example/gnis/StagedProducts/GeographicNames/DomesticNames/"
                                           "DomesticNames_WY_Text.zip" << true;
    }
    void gazetteerLocations() {
        QFETCH(GnisSource, source);
        QFETCH(QString, code);
        QFETCH(QString, server);
        QFETCH(QString, url);
        QFETCH(bool, zipped);
        QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend: the USGS serves over https only");
        JobSettings s;
        s.source = source;
        s.gnisServer = server.toStdString();
        const GazetteerLocation where = LocateGazetteer(source, s.server(), FindState(code.toStdString()));
        QCOMPARE(QString::fromStdString(where.url), url);
        if (!url.isEmpty())
            QCOMPARE(where.zipped, zipped);
    }

    void downloadFile_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error"); // empty: success
        const QString url = bucketArchive(server_->base("MODE"), "MA");
        QTest::newRow("plain") << "ok" << "";
        QTest::newRow("redirect followed") << "redirect" << "";
        QTest::newRow("chunked body") << "chunked" << "";
        QTest::newRow("not found") << "404" << url + " not found (HTTP 404 Not Found)";
        QTest::newRow("forbidden, as S3 says not found") << "403" << url + " not found (HTTP 403 Forbidden)";
        QTest::newRow("server error") << "500" << "HTTP 500 Internal Server Error (" + url + ")";
        QTest::newRow("body cut off") << "cut" << " of 0 bytes (" + url + ")";
        QTest::newRow("body stalls") << "stall" << "no data arrived for 1 s (" + url + ")";
        QTest::newRow("no answer") << "silent" << "no answer from the server within 1 s (" + url + ")";
        QTest::newRow("announces 5 GB") << "huge" << "the server announces 5000000000 bytes, more than the 2147483648 bytes allowed (" + url + ")";
        QTest::newRow("drips a byte at a time") << "drip" << "the transfer stayed under 1024 bytes a second for 2 s (" + url + ")";
        QTest::newRow("steady above the floor, past the deadline") << "trickle" << "the download took longer than 1 s in all (" + url + ")";
        QTest::newRow("credentials never shown") << "user:s3cret@404" << url + " not found (HTTP 404 Not Found)";
    }
    void downloadFile() {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const QByteArray expected = readAll(bucketArchive(mirror_.path(), "MA"));
        QString url = bucketArchive(server_->base(mode), "MA");
        if (mode.contains('@')) { // user:password@mode: the server sees the mode, messages no password
            url = bucketArchive(server_->base(mode.section('@', 1)), "MA").replace("http://", "http://" + mode.section('@', 0, 0) + "@");
            mode = mode.section('@', 1);
        }
        error.replace("MODE", mode).replace(" of 0 bytes", " of " + QString::number(expected.size()) + " bytes");
        QTemporaryDir dir;
        const QString target = dir.path() + "/gnis.zip";
        writeAll(target, "older archive");
        DownloadOptions options;
        // Short only where the case waits for it, so a busy machine cannot mistake one for the other.
        options.stallTimeoutMs = 1000;
        options.connectTimeoutMs = mode == "silent" ? 1000 : 20000;
        options.lowSpeedTimeMs = mode == "drip" ? 2000 : 30000;
        options.maxTimeMs = mode == "trickle" ? 1000 : 3600000;
        std::int64_t received = 0;
        options.progress = [&](std::int64_t done, std::int64_t) { received = done; };
        // A window repaints from its event loop: it must keep running while the download waits.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        const Outcome result = DownloadFile(url.toStdString(), fsPath(target), options);
        if (mode == "stall")
            QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        if (error.isEmpty()) {
            QVERIFY2(result.ok(), result.error().c_str());
            QCOMPARE(readAll(target), expected);
            QCOMPARE(received, expected.size());
        } else {
            QVERIFY(!result.ok());
            QVERIFY2(QString::fromStdString(result.error()).endsWith(error), result.error().c_str());
            QCOMPARE(readAll(target), QByteArray("older archive")); // never touched by a failed download
        }
        QCOMPARE(filesIn(dir.path()), QStringList{"gnis.zip"});
        QVERIFY(server_->requests.last().contains("Cache-Control: no-cache"));
    }

    void credentialsNeverShown_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("port out of range") << "http://user:s3cret@127.0.0.1:99999/x.zip" << "http://127.0.0.1:99999/x.zip";
        QTest::newRow("unclosed [") << "http://user:s3cret@[::1/x.zip" << "http://[::1/x.zip";
        QTest::newRow("a scheme not served") << "ftp://user:s3cret@127.0.0.1/x.zip" << "ftp://127.0.0.1/x.zip";
        QTest::newRow("a slash typed in the password") << "http://user:s3/cret@127.0.0.1:1/x.zip" << "http://127.0.0.1:1/x.zip";
        QTest::newRow("no slashes after the scheme") << "https:user:s3cret@127.0.0.1:1/x.zip" << "https:127.0.0.1:1/x.zip";
    }
    void credentialsNeverShown() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QCOMPARE(QString::fromStdString(UrlForMessages(url.toStdString())), shown);
        DownloadOptions options;
        options.connectTimeoutMs = 2000;
        const Outcome result = DownloadFile(url.toStdString(), fsPath(dir.path() + "/gnis.zip"), options);
        QVERIFY(!result.ok());
        QVERIFY2(!QString::fromStdString(result.error()).contains("cret"), result.error().c_str());
    }

    void fullDiskEndsTheTransferAtOnce() {
        // A real write failure: the kernel refuses to grow any file beyond 16 KiB, while
        // the server has sent 64 KiB and holds the connection open.
        QTemporaryDir dir;
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        DownloadOptions options;
        options.maxBytes = std::int64_t(8) << 30; // past the 5 GB the server announces
        options.stallTimeoutMs = 20000;
        const Outcome result = DownloadFile(bucketArchive(server_->base("huge"), "MA").toStdString(),
                                            fsPath(dir.path() + "/gnis.zip"), options);
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!result.ok());
        QVERIFY2(QString::fromStdString(result.error()).contains("File too large"), result.error().c_str());
        QCOMPARE(filesIn(dir.path()), QStringList{});
    }

    void linkAtTargetIsReplacedNotWrittenThrough() {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/out");
        writeAll(dir.path() + "/precious.zip", "the user's own");
        QVERIFY(QFile::link(dir.path() + "/precious.zip", dir.path() + "/out/gnis.zip"));
        for (const QString& server : {server_->base("ok"), mirror_.path()}) {
            // A failed download leaves the link alone (New Hampshire is on neither).
            QVERIFY(!DownloadFile(bucketArchive(server, "NH").toStdString(), fsPath(dir.path() + "/out/gnis.zip")).ok());
            QVERIFY(QFileInfo(dir.path() + "/out/gnis.zip").isSymLink());
            const Outcome result = DownloadFile(bucketArchive(server, "MA").toStdString(), fsPath(dir.path() + "/out/gnis.zip"));
            QVERIFY2(result.ok(), result.error().c_str());
            QCOMPARE(readAll(dir.path() + "/precious.zip"), QByteArray("the user's own"));
            QVERIFY(!QFileInfo(dir.path() + "/out/gnis.zip").isSymLink());
            QVERIFY(QFile::remove(dir.path() + "/out/gnis.zip"));
            QVERIFY(QFile::link(dir.path() + "/precious.zip", dir.path() + "/out/gnis.zip"));
        }
    }

    void sameGpxFromEverySource() {
        for (const QString code : {"MA", "HI"}) {
            const QByteArray expected = reference(code, currentSample(code));
            QVERIFY(expected.count("<wpt ") > 4000);
            for (const QString& server : {server_->base("ok"), server_->base("chunked"), mirror_.path(),
                                          QUrl::fromLocalFile(mirror_.path()).toString()}) {
                QTemporaryDir out;
                const Run r = run(server, code, out.path());
                QVERIFY2(r.ok, qPrintable(server + ": " + r.statusBar));
                QCOMPARE(r.status, QStringList({"Downloading GNIS Zip File", "Extracting GNIS Zip File",
                                                "Creating GNIS GPX File"}));
                QVERIFY2(withoutTime(readAll(out.path() + "/gnis.gpx")) == expected, qPrintable(server));
                // Only the text was read: no metadata, picture or Text/ folder, no gnis.zip.
                QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"});
                QVERIFY(r.stats.warning.empty());
            }
        }
    }

    void statesMergedOnce() {
        // Massachusetts and Rhode Island share features at their border; counts made
        // apart from this code, from the real files.
        const QByteArray ma = reference("MA", currentSample("MA"));
        QTemporaryDir out;
        writeAll(out.path() + "/gnis.zip", "an older archive, kept for offline use"); // downloads never take its name
        const Run r = run(server_->base("ok"), "MA,ri", out.path());
        QVERIFY2(r.ok, qPrintable(r.statusBar));
        QCOMPARE(r.stats.waypoints, 8361 + 1522 - 3);
        QCOMPARE(r.stats.duplicates, 3);
        QCOMPARE(r.stats.records, 13086 + 2448);
        const QByteArray gpx = withoutTime(readAll(out.path() + "/gnis.gpx"));
        QCOMPARE(gpx.count("<wpt "), 9880);
        QVERIFY(gpx.startsWith(ma.left(ma.lastIndexOf("</gpx>")))); // in the order given
        QVERIFY(r.status.contains("Rhode Island (2 of 2)"));
        QCOMPARE(entriesIn(out.path()), QStringList({"gnis.gpx", "gnis.zip"}));
        QCOMPARE(readAll(out.path() + "/gnis.zip"), QByteArray("an older archive, kept for offline use"));
    }

    void archive2021Source() {
        for (const QString code : {"MA", "US"}) {
            QTemporaryDir out;
            writeAll(out.path() + "/gnis.txt", "the user's notes"); // never the download's name
            const Run r = run(server_->base("ok"), code, out.path(), GnisSource::Archive2021);
            QVERIFY2(r.ok, qPrintable(r.statusBar));
            QCOMPARE(r.stats.waypoints, 2); // the school too, which the current data no longer has
            QCOMPARE(r.stats.duplicates, 1);
            const QByteArray gpx = readAll(out.path() + "/gnis.gpx");
            QVERIFY(gpx.contains("<ele>3488</ele>\r\n   <name>Mount Greylock, 3488</name>"));
            QVERIFY(gpx.contains("<name>Williams College</name>"));
            QCOMPARE(r.status.first(), code == "MA" ? "Downloading GNIS Text File" : "Downloading GNIS Zip File");
            QCOMPARE(entriesIn(out.path()), QStringList({"gnis.gpx", "gnis.txt"})); // no download left, no readme
            QCOMPARE(readAll(out.path() + "/gnis.txt"), QByteArray("the user's notes"));
        }
    }

    void failures_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("states"); // the last one named fails
        QTest::addColumn<GnisSource>("source");
        QTest::addColumn<int>("fetched"); // requests the run made
        QTest::addColumn<QString>("statusBar");
        const GnisSource current = GnisSource::Current;
        QTest::newRow("403") << "403" << "MA" << current << 1
                             << "GNIS ERROR: Download failed for Massachusetts: URL not found (HTTP 403 Forbidden)";
        QTest::newRow("error page with 200")
            << "html" << "MA" << current << 1 << "GNIS ERROR: Download failed for Massachusetts: what arrived is not the file asked for; it begins \"<html><body>The proxy co\" (URL)";
        QTest::newRow("archive is not a zip")
            << "ok" << "GU" << current << 1 << "GNIS ERROR: Download failed for Guam: what arrived is not the file asked for; it begins \"<html>not an archive</ht\" (URL)";
        QTest::newRow("archive without the state's text")
            << "ok" << "VT" << current << 1 << "GNIS ERROR: The downloaded archive holds no gazetteer text for Vermont (DomesticNames_VT.txt) (from URL)";
        QTest::newRow("one state of three fails: the third is not fetched")
            << "ok" << "RI,NH" << current << 2 << "GNIS ERROR: Download failed for New Hampshire: URL not found (HTTP 404 Not Found)";
        QTest::newRow("2021 text: an error page with 200")
            << "html" << "MA" << GnisSource::Archive2021 << 1
            << "GNIS ERROR: Download failed for Massachusetts: what arrived is not the file asked for; it begins \"<html><body>The proxy co\" (URL)";
        QTest::newRow("2021 text: cut off without a length")
            << "cutclose" << "MA" << GnisSource::Archive2021 << 1
            << "GNIS ERROR: Download failed for Massachusetts: the body ends in the middle of a line: the transfer was cut off (URL)";
        QTest::newRow("the source lacks the file: said before any download")
            << "ok" << "MA,US" << GnisSource::Classic2009 << 0
            << "GNIS ERROR: The 2009 gazetteer has no file for United States; the current and 2021 ones have";
    }
    void failures() {
        QFETCH(QString, mode);
        QFETCH(QString, states);
        QFETCH(GnisSource, source);
        QFETCH(int, fetched);
        QFETCH(QString, statusBar);
        QTemporaryDir out;
        writeAll(out.path() + "/gnis.gpx", "older gpx");
        const qsizetype before = server_->requests.size();
        const Run r = run(server_->base(mode), states + (fetched == 2 ? ",MA" : ""), out.path(), source, 1000);
        QVERIFY(!r.ok);
        const QString code = states.section(',', -1);
        statusBar.replace("URL", source == GnisSource::Archive2021 ? server_->base(mode) + k2021 + code + "_Features_20210825.txt"
                                                                    : bucketArchive(server_->base(mode), code));
        statusBar.replace("OUT", out.path());
        QVERIFY2(r.statusBar.startsWith(statusBar), qPrintable(r.statusBar));
        QCOMPARE(server_->requests.size() - before, fetched);
        QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"}); // no gnis.zip, no half text
        QCOMPARE(readAll(out.path() + "/gnis.gpx"), QByteArray("older gpx"));
    }

    void olderArchiveIsUsedAndSaidSo_data() {
        QTest::addColumn<QString>("older"); // the state whose archive lies in the folder
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("mode");
        QTest::newRow("the state's own") << "MA" << "MA" << "404";
        QTest::newRow("the state's own, an error page sent instead") << "MA" << "MA" << "html";
        QTest::newRow("another state's") << "RI" << "MA" << "404";
        QTest::newRow("a state's, for the nation") << "RI" << "US" << "404";
    }
    void olderArchiveIsUsedAndSaidSo() {
        QFETCH(QString, older);
        QFETCH(QString, state);
        QFETCH(QString, mode);
        QTemporaryDir out;
        QVERIFY(QFile::copy(currentSample(older), out.path() + "/gnis.zip"));
        const Run r = run(server_->base(mode), state, out.path());
        const QString failed = mode == "html" ? QString("what arrived is not the file asked for")
                                              : bucketArchive(server_->base(mode), state == "US" ? "National" : state) +
                                                    " not found";
        if (older == state) {
            QVERIFY2(r.ok, qPrintable(r.statusBar));
            QVERIFY2(QString::fromStdString(r.stats.warning).startsWith("The download failed (" + failed),
                     r.stats.warning.c_str());
            QVERIFY(QString::fromStdString(r.stats.warning).endsWith("the older gnis.zip in the output folder was used."));
            QVERIFY(readAll(out.path() + "/gnis.gpx").contains("Mount Greylock"));
        } else {
            // Never another state's data in its place, and the failed download is named.
            QVERIFY(!r.ok);
            QVERIFY2(r.statusBar.contains("holds no gazetteer text for") &&
                         r.statusBar.contains("used because the download failed: " + failed),
                     qPrintable(r.statusBar));
        }
        // Not made by this run, so it stays, as the user's offline copy.
        QCOMPARE(readAll(out.path() + "/gnis.zip"), readAll(currentSample(older)));
    }

    // The download cache against a loopback server that honours ETag and counts
    // what it sends: each run asks, and only a changed file travels again.
    void cacheThatIsNeverStale() {
        QTemporaryDir root, home, out;
        const ToolRun text = runTool("unzip", {"-p", currentSample("RI"), "Text/DomesticNames_RI.txt"});
        QVERIFY(text.exitCode == 0);
        const QString archive = bucketArchive(root.path(), "RI");
        QVERIFY(putFile(archive, domesticNamesArchive("RI", text.out)));
        auto server = std::make_unique<HttpTestServer>(root.path());
        JobSettings s;
        s.outputFolder = fsPath(out.path());
        s.states = {FindState("RI")};
        s.gnisServer = server->base("ok").toStdString();
        s.cacheFolder = fsPath(home.path() + "/cache/trailcrafter-gnis");
        const QString today = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd");
        auto runWith = [&](JobSettings settings) {
            Recorder rec;
            const JobOutcome outcome = RunJob(Job::Gpx, settings, rec);
            [&] { QVERIFY2(outcome.ok, outcome.text.c_str()); }();
            return outcome;
        };
        auto asked = [&server] { return server->requests.last().toLower().contains("if-none-match:"); };
        // The download's copy and its record (the run's record of what it wrote lies beside them).
        auto cacheFiles = [&] {
            return QDir(fsString(s.cacheFolder)).entryList({"*.cache", "*.record", ".*.part-*", ".*.tmp-*"}, QDir::Files | QDir::Hidden);
        };

        // The first run fetches, and keeps the archive in the cache, the owner's alone (a folder
        // made open to others before is closed); the output folder holds the GPX only.
        QVERIFY(QDir().mkpath(fsString(s.cacheFolder)));
        QVERIFY(QFile::setPermissions(fsString(s.cacheFolder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                   QFile::ReadOther | QFile::ExeOther));
        const JobOutcome first = runWith(s);
        QCOMPARE(server->bodiesSent, 1);
        QCOMPARE(first.stats.waypoints, 1522);
        QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"});
        QCOMPARE(cacheFiles().size(), 2);
        for (const QString& f : cacheFiles())
            QCOMPARE(QFileInfo(fsString(s.cacheFolder) + "/" + f).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(fsString(s.cacheFolder)).permissions() & 0x0077, QFileDevice::Permissions());
        const QByteArray gpx = withoutTime(readAll(out.path() + "/gnis.gpx"));

        // The second asks with If-None-Match, is told 304, and transfers nothing; the same GPX.
        const JobOutcome second = runWith(s);
        QVERIFY(asked());
        QCOMPARE(server->bodiesSent, 1);
        QCOMPARE(server->notModified, 1);
        QCOMPARE(QString::fromStdString(second.stats.notes), "Rhode Island: unchanged since " + today + " (the cached copy)");
        QCOMPARE(withoutTime(readAll(out.path() + "/gnis.gpx")), gpx);
        QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"});

        // A changed file on the server travels again, and takes the cache's place.
        QByteArray changed = text.out;
        changed.truncate(changed.lastIndexOf("\r\n", changed.size() - 3) + 2); // the last record gone
        QVERIFY(putFile(archive, domesticNamesArchive("RI", changed)));
        const JobOutcome third = runWith(s);
        QCOMPARE(server->bodiesSent, 2);
        QCOMPARE(third.stats.records, 2447);
        QCOMPARE(runWith(s).stats.records, 2447); // and that copy is the one kept
        QCOMPARE(server->bodiesSent, 2);

        // --refresh asks without conditions; --no-cache neither reads nor writes the cache.
        JobSettings refresh = s;
        refresh.refresh = true;
        (void)runWith(refresh);
        QVERIFY(!asked());
        QCOMPARE(server->bodiesSent, 3);
        JobSettings noCache = s;
        noCache.cacheFolder.clear();
        const QStringList before = cacheFiles();
        (void)runWith(noCache);
        QVERIFY(!asked());
        QCOMPARE(server->bodiesSent, 4);
        QCOMPARE(cacheFiles(), before);
        QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"});

        // A damaged copy (changed in place) and a foreign one (others may write it) are never trusted.
        for (const char* harm : {"damaged", "foreign"}) {
            const QString copy = fsString(s.cacheFolder) + "/" + cacheFiles().filter(".cache").value(0);
            QFile f(copy);
            if (QByteArray(harm) == "damaged") {
                QVERIFY(f.open(QIODevice::ReadWrite));
                f.seek(100);
                f.write("XXXX");
                f.close();
            } else {
                QVERIFY(f.setPermissions(f.permissions() | QFileDevice::WriteOther));
            }
            const int sent = server->bodiesSent;
            QCOMPARE(runWith(s).stats.records, 2447);
            QVERIFY2(!asked(), harm);
            QCOMPARE(server->bodiesSent, sent + 1);
        }

        // Offline: without Internet, and when the server cannot be reached, the copy stands in and says so.
        JobSettings offline = s;
        offline.offline = true;
        const int sent = server->bodiesSent;
        const JobOutcome away = runWith(offline);
        QCOMPARE(server->bodiesSent, sent);
        QCOMPARE(QString::fromStdString(away.stats.warning), "Using the copy of Rhode Island from " + today + "; working without Internet.");
        server.reset(); // the port is closed now: the server cannot be reached
        const JobOutcome down = runWith(s);
        QVERIFY2(QString::fromStdString(down.stats.warning).startsWith("Using the copy of Rhode Island from " + today +
                                                                        "; the server could not be reached ("),
                 down.stats.warning.c_str());
        QCOMPARE(down.stats.records, 2447);
        QCOMPARE(entriesIn(out.path()), QStringList{"gnis.gpx"});
    }

    void serverThatAnswers304Unasked() {
        // Never taken for "your copy is current" when no copy was offered: nothing to use, so it fails.
        QTemporaryDir home, out;
        JobSettings s;
        s.outputFolder = fsPath(out.path());
        s.states = {FindState("RI")};
        s.gnisServer = server_->base("always304").toStdString();
        s.cacheFolder = fsPath(home.path() + "/cache");
        Recorder rec;
        const JobOutcome outcome = RunJob(Job::Gpx, s, rec);
        QVERIFY(!outcome.ok);
        QVERIFY2(QString::fromStdString(outcome.text).contains("the server answered 304 Not Modified to a request that was not conditional"),
                 outcome.text.c_str());
        QCOMPARE(entriesIn(out.path()), QStringList());
    }

    void gnisConvertTakesSourceServerAndFolderFromSettings() {
        QTemporaryDir out;
        const QString ini = settingsFileIn(config_.path());
        QDir().mkpath(QFileInfo(ini).path());
        writeAll(ini, ("[Software]\ngnissource=2009\ngnisserver=" + server_->base("ok") + "\n[User]\ngnis=" +
                       out.path() + "\n").toUtf8());
        const ToolRun r = runTool(QStringLiteral(GNIS_CONVERT), {"gpx", "--state", "MA"});
        const ToolRun wrong = runTool(QStringLiteral(GNIS_CONVERT), {"gpx", "--state", "MA", "--source", "1999"});
        QFile::remove(ini);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(out.path().toUtf8() + "/gnis.gpx: 21385 waypoints"), r.out.constData());
        QCOMPARE(wrong.exitCode, 2);
        QVERIFY(wrong.err.contains("unknown source '1999'"));
    }
};

GNIS_TEST_CLASS(DownloadTest)
#include "test_download.moc"
