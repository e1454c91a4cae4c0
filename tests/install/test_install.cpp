/* test_install.cpp - cmake --install into a prefix that differs from the
 * configured one: the samples, the unit and the docs name the prefix given
 * at install time, the unit passes systemd-analyze verify, and the samples
 * load in the installed hmond-check as their comments say. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

class Install : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree = new TempRunDir();
        prefix = tree->dir + "/opt/hmond";
        installed = run_process({CMAKE_COMMAND, "--install", HMON_BUILD_DIR, "--prefix", prefix});
    }
    static void TearDownTestSuite()
    {
        delete tree;
        tree = nullptr;
    }
    void SetUp() override { ASSERT_EQ(0, installed.status) << installed.out << installed.err; }
    static std::string at(const std::string &rel) { return prefix + "/" + rel; }

    static TempRunDir *tree;
    static std::string prefix;
    static ProcResult installed;
};
TempRunDir *Install::tree;
std::string Install::prefix;
ProcResult Install::installed;

std::vector<std::string> lines_starting(const std::string &text, const std::string &start)
{
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        if (line.compare(0, start.size(), start) == 0)
            found.push_back(line);
        if (eol == std::string::npos)
            break;
        at = eol + 1;
    }
    return found;
}

TEST_F(Install, SampleMethodsNameTheScriptsUnderThePrefixGiven)
{
    const std::string scripts = at(HMON_INSTALL_DATADIR "/hmond/tests/");
    for (const char *cfg : {"hmon.cfg", "hmon-reload.cfg"}) {
        std::string text = read_file(at(HMON_INSTALL_DOCDIR "/examples/") + cfg);
        ASSERT_NE("", text) << cfg;
        EXPECT_EQ(std::string::npos, text.find('@')) << cfg << ": a name left unfilled";
        std::vector<std::string> methods = lines_starting(text, "Method = ");
        ASSERT_FALSE(methods.empty()) << cfg;
        for (const std::string &m : methods)
            EXPECT_EQ(0u, m.find("Method = " + scripts)) << cfg << ": " << m;
    }
    EXPECT_EQ(0, access((scripts + "check-pass.sh").c_str(), X_OK));
}

TEST_F(Install, InstalledCheckerAcceptsTheSamplesAsTheySay)
{
    const std::string examples = at(HMON_INSTALL_DOCDIR "/examples/");
    const std::string checker = at(HMON_INSTALL_BINDIR "/hmond-check");
    /* hmon.cfg: four tests, and the one whose program is missing on purpose. */
    ProcResult r = run_process({checker, examples + "hmon.cfg"});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("accepted tests, in poll order: 4\n")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("rejected, defaulted or ignored: 1\n"
                         "  [ghost] HMON:ghost test " + at(HMON_INSTALL_DATADIR "/hmond/tests/check-missing.sh") +
                         " is not executable\n"))
        << r.out;
    ProcResult reload = run_process({checker, examples + "hmon-reload.cfg"});
    EXPECT_EQ(0, reload.status) << reload.out << reload.err;
    EXPECT_NE(std::string::npos, reload.out.find("accepted tests, in poll order: 2\n")) << reload.out;
}

TEST_F(Install, UnitStartsTheInstalledDaemonAndPassesVerify)
{
    const std::string unit = at(HMON_INSTALL_UNITDIR "/hmond.service");
    std::string text = read_file(unit);
    ASSERT_NE("", text) << unit;
    EXPECT_EQ(std::vector<std::string>{"ExecStart=" + at(HMON_INSTALL_SBINDIR "/hmond")},
              lines_starting(text, "ExecStart="));
    /* A reload loads the daemon's own configuration again, and the unit
     * stays stopped while there is none. */
    EXPECT_EQ(std::vector<std::string>{"ExecReload=" + at(HMON_INSTALL_BINDIR "/hmonctl") + " reload " +
                                       HMON_CONFIG_PATH},
              lines_starting(text, "ExecReload="));
    EXPECT_EQ(std::vector<std::string>{"ConditionPathExists=" HMON_CONFIG_PATH},
              lines_starting(text, "ConditionPathExists="));
    for (const char *line : {"Type=notify", "RuntimeDirectory=morva", "RuntimeDirectoryMode=0700",
                             "KillMode=control-group"})
        EXPECT_EQ(std::vector<std::string>{line}, lines_starting(text, line)) << line;
    /* MANPATH lets verify find the pages that Documentation= names. */
    const std::string manpath = "MANPATH=" + at(HMON_INSTALL_MANDIR);
    ProcResult v = run_process({"/usr/bin/env", manpath, SYSTEMD_ANALYZE, "verify", unit});
    EXPECT_EQ(0, v.status) << v.err;
    EXPECT_EQ("", v.err);

    /* The same check on a unit with a fault says so. */
    std::string broken = tree->dir + "/hmond.service";
    ASSERT_TRUE(write_file(broken, text + "NoSuchKey=1\n", 0644));
    EXPECT_NE("", run_process({"/usr/bin/env", manpath, SYSTEMD_ANALYZE, "verify", broken}).err);
}

/* The words after "KEY=" on the unit's lines that set KEY. */
std::vector<std::string> unit_words(const std::string &unit, const std::string &key)
{
    std::vector<std::string> words;
    for (const std::string &line : lines_starting(unit, key + "=")) {
        std::istringstream in(line.substr(key.size() + 1));
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}

/* Whether an end (an exit status, or signal `sig` when not 0) is in a list
 * of exit statuses and signal names. */
bool end_listed(const std::vector<std::string> &list, int status, int sig)
{
    for (const std::string &w : list) {
        if (sig != 0 ? w == std::string("SIG") + sigabbrev_np(sig) : w == std::to_string(status))
            return true;
    }
    return false;
}

/* Whether systemd starts the service again after its main process ended so,
 * not by a stop, by the unit's Restart=, RestartForceExitStatus= and
 * RestartPreventExitStatus= as systemd.service(5) tells them: exit status 0
 * and SIGHUP, SIGINT, SIGTERM and SIGPIPE are a clean end. */
bool systemd_restarts(const std::string &unit, int status, int sig)
{
    std::vector<std::string> restart = unit_words(unit, "Restart");
    std::string how = restart.empty() ? "no" : restart.back();
    bool clean = sig == 0 ? status == 0
                          : sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGPIPE;

    if (end_listed(unit_words(unit, "RestartPreventExitStatus"), status, sig))
        return false;
    if (end_listed(unit_words(unit, "RestartForceExitStatus"), status, sig))
        return true;
    if (how == "always")
        return true;
    if (how == "on-success")
        return clean;
    if (how == "on-failure")
        return !clean;
    if (how == "on-abnormal" || how == "on-abort")
        return sig != 0 && !clean;
    return false;
}

/* hmond ends on a failure or by a signal: the unit starts it again after
 * each, the ones systemd counts as clean (SIGHUP first) included. */
TEST_F(Install, UnitRestartsTheDaemonAfterAnyEndButAStop)
{
    std::string text = read_file(at(HMON_INSTALL_UNITDIR "/hmond.service"));
    ASSERT_NE("", text);
    const struct {
        int status;
        int sig;
    } ends[] = {{1, 0},       {0, SIGHUP},  {0, SIGINT},  {0, SIGTERM},
                {0, SIGPIPE}, {0, SIGKILL}, {0, SIGSEGV}, {0, SIGABRT}};
    for (const auto &e : ends)
        EXPECT_TRUE(systemd_restarts(text, e.status, e.sig))
            << (e.sig != 0 ? sigabbrev_np(e.sig) : "exit") << " " << e.status;
}

/* The metrics units: the service writes the installed hmonctl's exposition
 * into the file its setting names, the timer runs it, and both pass
 * verify. */
TEST_F(Install, MetricsUnitsRunTheInstalledHmonctlAndPassVerify)
{
    const std::string service = at(HMON_INSTALL_UNITDIR "/hmond-metrics.service");
    const std::string timer = at(HMON_INSTALL_UNITDIR "/hmond-metrics.timer");
    std::string text = read_file(service);
    EXPECT_EQ(std::vector<std::string>{"ExecStart=" + at(HMON_INSTALL_BINDIR "/hmonctl") +
                                       " status --prometheus --output ${HMOND_METRICS_FILE}"},
              lines_starting(text, "ExecStart="));
    EXPECT_EQ(std::vector<std::string>{
                  "Environment=HMOND_METRICS_FILE=/var/lib/prometheus/node-exporter/hmond.prom"},
              lines_starting(text, "Environment="));
    EXPECT_EQ(std::vector<std::string>{"OnUnitActiveSec=15s"},
              lines_starting(read_file(timer), "OnUnitActiveSec="));
    const std::string manpath = "MANPATH=" + at(HMON_INSTALL_MANDIR);
    for (const std::string &unit : {service, timer}) {
        ProcResult v = run_process({"/usr/bin/env", manpath, SYSTEMD_ANALYZE, "verify", unit});
        EXPECT_EQ(0, v.status) << unit << ": " << v.err;
        EXPECT_EQ("", v.err) << unit;
    }
}

TEST_F(Install, DocsAndManPagesAreInstalledAndTheChangelogHasThisVersion)
{
    for (const char *doc : {"README.md", "copyright", "changelog.gz"})
        EXPECT_EQ(0, access(at(HMON_INSTALL_DOCDIR "/" + std::string(doc)).c_str(), R_OK)) << doc;
    for (const char *page : {"man8/hmond.8.gz", "man1/hmonctl.1.gz", "man1/hmond-check.1.gz",
                             "man1/hamd-sim.1.gz", "man5/hmon.cfg.5.gz"})
        EXPECT_EQ(0, access(at(HMON_INSTALL_MANDIR "/" + std::string(page)).c_str(), R_OK)) << page;
    ProcResult log = run_process({"/bin/gzip", "-dc", at(HMON_INSTALL_DOCDIR "/changelog.gz")});
    EXPECT_EQ(0, log.status);
    EXPECT_EQ(0u, log.out.find(std::string("hmond (") + HMON_EXPECTED_VERSION + ") ")) << log.out;
}

#ifdef HMON_SHIPPED_CONFIG
/* A full install leaves /etc alone; the component "config" installs the
 * daemon's configuration at its own path, under DESTDIR, and it loads and
 * monitors nothing. */
TEST_F(Install, ConfigurationOnlyOnRequestAtTheDaemonsPath)
{
    EXPECT_EQ(-1, access(at("etc").c_str(), F_OK));
    EXPECT_EQ(-1, access(at(HMON_SHIPPED_CONFIG).c_str(), F_OK));
    const std::string dest = tree->dir + "/dest";
    ProcResult r = run_process({"/usr/bin/env", "DESTDIR=" + dest, CMAKE_COMMAND, "--install", HMON_BUILD_DIR,
                                "--prefix", "/usr", "--component", "config"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    ProcResult check = run_process({at(HMON_INSTALL_BINDIR "/hmond-check"), dest + HMON_SHIPPED_CONFIG});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("accepted tests, in poll order: 0\n")) << check.out;
    EXPECT_EQ("./" + std::string(HMON_SHIPPED_CONFIG).substr(1) + "\n",
              run_process({"/usr/bin/find", ".", "-type", "f"}, dest).out);
}
#endif

TEST_F(Install, InstalledBinariesAnswerTheirVersion)
{
    ProcResult daemon = run_process({at(HMON_INSTALL_SBINDIR "/hmond"), "--version"});
    EXPECT_EQ(0, daemon.status);
    EXPECT_EQ(std::string("hmond ") + HMON_EXPECTED_VERSION + "\n", daemon.out);
    for (const char *tool : {"hmonctl", "hamd-sim", "hmond-check"}) {
        ProcResult r = run_process({at(HMON_INSTALL_BINDIR "/" + std::string(tool)), "--version"});
        EXPECT_EQ(0, r.status) << tool;
        EXPECT_EQ(std::string(tool) + " " + HMON_EXPECTED_VERSION + "\n", r.out);
    }
}

} // namespace
