/* test_maintainer.cpp - the package's maintainer scripts, taken from the
 * package cpack made: the calls each makes into systemd and its helpers
 * (stand-ins that record them) with systemd running and without it, and a
 * whole life of the package on a scratch root (install, an administrator's
 * enable, remove, purge) with Debian's own deb-systemd-helper, after which
 * nothing of the package is left. */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

const std::string deb = std::string(HMON_PACKAGE_DIR) + "/hmond_" + HMON_EXPECTED_VERSION + "_" +
                        HMON_DEB_ARCH + ".deb";
const char *const unit = "hmond.service";
const char *const kHelper = "/usr/bin/deb-systemd-helper"; /* Debian's own, for the scratch root */

/* The package's control area, unpacked once for the whole program. */
class Scripts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree = new TempRunDir();
        control = tree->dir + "/control";
        unpacked = run_process({DPKG_DEB, "--control", deb, control});
    }
    static void TearDownTestSuite()
    {
        delete tree;
        tree = nullptr;
    }
    void SetUp() override { ASSERT_EQ(0, unpacked.status) << unpacked.err; }
    static std::string script(const std::string &name) { return control + "/" + name; }

    static TempRunDir *tree;
    static std::string control;
    static ProcResult unpacked;
};
TempRunDir *Scripts::tree;
std::string Scripts::control;
ProcResult Scripts::unpacked;

/* ---- the calls, with stand-ins --------------------------------------- */

/* A directory of stand-ins for systemctl, deb-systemd-helper and
 * deb-systemd-invoke, each appending its name and arguments to `log`. */
std::string make_standins(const std::string &dir, const std::string &log)
{
    std::string bin = dir + "/standins";
    mkdir(bin.c_str(), 0755);
    for (const char *tool : {"systemctl", "deb-systemd-helper", "deb-systemd-invoke"})
        write_file(bin + "/" + tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + log + "'\n",
                   0755);
    return bin;
}

/* Runs a maintainer script in a mount namespace of its own, where /run is
 * empty but for /run/systemd/system when `systemd` is set, with PATH the
 * directory `path` alone and DPKG_ROOT `root`. Returns its exit status. */
int run_script(const std::string &script, const std::vector<std::string> &args, bool systemd,
               const std::string &path, const std::string &root)
{
    std::string cmd = "mount -t tmpfs tmpfs /run || exit 99\n";
    if (systemd)
        cmd += "mkdir -p /run/systemd/system || exit 99\n";
    cmd += "exec /usr/bin/env -i PATH='" + path + "'";
    if (!root.empty())
        cmd += " DPKG_ROOT='" + root + "'";
    cmd += " /bin/sh '" + script + "'";
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    ProcResult r = run_process({"/usr/bin/unshare", "--map-root-user", "--mount", "/bin/sh", "-c", cmd});
    EXPECT_EQ("", r.err) << script;
    return r.status;
}

bool namespaces_work()
{
    return run_process({"/usr/bin/unshare", "--map-root-user", "--mount", "/bin/true"}).status == 0;
}

TEST_F(Scripts, EachStepCallsWhatDebiansSnippetsCall)
{
    if (!namespaces_work())
        GTEST_SKIP() << "unshare --map-root-user --mount is not allowed here";
    const std::string reload = "systemctl --system daemon-reload";
    const std::string helper = "deb-systemd-helper ", invoke = "deb-systemd-invoke ";
    const std::string u = unit;
    const struct {
        const char *script;
        std::vector<std::string> args;
        bool systemd;     /* /run/systemd/system there */
        const char *root; /* DPKG_ROOT */
        std::vector<std::string> calls;
        bool helpers = true; /* false: none of systemd's tools on PATH */
    } cases[] = {
        {"postinst", {"configure", ""}, true, "", {helper + "unmask " + u, helper + "update-state " + u, reload}},
        {"postinst", {"configure", "0.9.0"}, true, "",
         {helper + "unmask " + u, helper + "update-state " + u, reload, invoke + "try-restart " + u}},
        {"postinst", {"abort-upgrade", "1.0.0"}, true, "",
         {helper + "unmask " + u, helper + "update-state " + u, reload, invoke + "try-restart " + u}},
        {"postinst", {"configure", ""}, false, "", {helper + "unmask " + u, helper + "update-state " + u}},
        {"postinst", {"configure", "0.9.0"}, true, "/tmp/x", {helper + "unmask " + u, helper + "update-state " + u}},
        {"postinst", {"triggered", "x"}, true, "", {}},
        {"prerm", {"remove"}, true, "", {invoke + "stop " + u}},
        {"prerm", {"remove"}, false, "", {}},
        {"prerm", {"remove"}, true, "/tmp/x", {}},
        {"prerm", {"upgrade", "1.0.1"}, true, "", {}},
        {"postrm", {"remove"}, true, "", {helper + "mask " + u, reload}},
        {"postrm", {"purge"}, true, "", {helper + "purge " + u, helper + "unmask " + u, reload}},
        {"postrm", {"purge"}, false, "", {helper + "purge " + u, helper + "unmask " + u}},
        {"postrm", {"purge"}, true, "/tmp/x", {helper + "purge " + u, helper + "unmask " + u}},
        {"postrm", {"upgrade", "1.0.1"}, true, "", {}},
        /* Without systemd and its tools every step is a no-op that succeeds. */
        {"postinst", {"configure", ""}, false, "", {}, false},
        {"postinst", {"configure", "0.9.0"}, false, "", {}, false},
        {"prerm", {"remove"}, false, "", {}, false},
        {"postrm", {"remove"}, false, "", {}, false},
        {"postrm", {"purge"}, false, "", {}, false},
    };
    for (const auto &c : cases) {
        std::string what = std::string(c.script) + " " + c.args[0] + (c.systemd ? ", systemd" : "") +
                           (c.root[0] ? ", DPKG_ROOT" : "") + (c.helpers ? "" : ", no tools");
        std::string log = tree->dir + "/calls";
        unlink(log.c_str());
        std::string bin = make_standins(tree->dir, log), empty = tree->dir + "/nothing";
        mkdir(empty.c_str(), 0755);
        EXPECT_EQ(0, run_script(script(c.script), c.args, c.systemd, c.helpers ? bin : empty, c.root))
            << what;
        std::vector<std::string> calls;
        std::stringstream in(read_file(log));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        EXPECT_EQ(c.calls, calls) << what;
    }
}

/* ---- a whole life on a scratch root ------------------------------------ */

/* Every path under root (files, links and directories), with a trailing
 * "/" for directories and "-> TARGET" for links. */
std::set<std::string> listing(const std::string &root)
{
    ProcResult r = run_process({"/usr/bin/find", ".", "-mindepth", "1", "-printf", "%y %p -> %l\\n"}, root);
    std::set<std::string> paths;
    std::stringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::string path = line.substr(2);
        if (line[0] == 'd')
            path = path.substr(0, path.size() - 4) + "/";
        else if (line[0] != 'l')
            path = path.substr(0, path.size() - 4);
        paths.insert(path);
    }
    return paths;
}

std::string show(const std::set<std::string> &paths)
{
    std::string text;
    for (const std::string &p : paths)
        text += "  " + p + "\n";
    return text;
}

/* The paths the package holds, as dpkg-deb lists them ("./usr/sbin/hmond"),
 * directories with a trailing "/". */
std::vector<std::string> package_paths()
{
    ProcResult r = run_process({DPKG_DEB, "--contents", deb});
    std::vector<std::string> paths;
    std::stringstream in(r.out);
    std::string mode, owner, size, date, time, path;
    while (in >> mode >> owner >> size >> date >> time >> path) {
        if (mode[0] == 'd' && path.back() != '/')
            path += "/";
        paths.push_back(path);
    }
    return paths;
}

class Life : public Scripts {
protected:
    void SetUp() override
    {
        Scripts::SetUp();
        ASSERT_EQ(0, access(kHelper, X_OK)) << kHelper << ": Debian's init-system-helpers is needed";
        root = tree->dir + "/root";
        /* What a Debian system with systemd has before the package comes
         * (multi-user.target.wants holds other packages' links there, so it
         * is left out here: the administrator's enable makes it). */
        for (const char *dir : {"etc/systemd/system", "var/lib/systemd",
                                "usr/lib/systemd/system", "usr/bin", "usr/sbin", "usr/share/doc",
                                "usr/share/man/man1", "usr/share/man/man5", "usr/share/man/man8", "run"})
            ASSERT_EQ(0, run_process({"/bin/mkdir", "-p", root + "/" + dir}).status) << dir;
        system_dirs = listing(root);
    }
    void TearDown() override { run_process({"/bin/rm", "-rf", root}); }

    /* A maintainer script as dpkg runs it for this root. */
    void step(const char *name, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "DPKG_ROOT=" + root, "DPKG_MAINTSCRIPT_PACKAGE=hmond",
                                         std::string("DPKG_MAINTSCRIPT_NAME=") + name, "/bin/sh",
                                         script(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcResult r = run_process(argv);
        EXPECT_EQ(0, r.status) << name << " " << args[0] << r.err;
    }
    void unpack() { ASSERT_EQ(0, run_process({DPKG_DEB, "-x", deb, root}).status); }
    /* dpkg's part of a removal: the files (conffiles only when purging),
     * then each of the package's own directories left empty. */
    void remove_files(bool purge)
    {
        std::set<std::string> conf;
        std::stringstream in(read_file(script("conffiles")));
        for (std::string line; std::getline(in, line);)
            conf.insert("." + line);
        std::vector<std::string> paths = package_paths();
        for (const std::string &p : paths)
            if (p.back() != '/' && (purge || conf.count(p) == 0))
                unlink((root + "/" + p).c_str());
        for (auto p = paths.rbegin(); p != paths.rend(); ++p)
            if (p->back() == '/' && system_dirs.count(*p) == 0)
                rmdir((root + "/" + *p).c_str());
    }
    std::string is_enabled()
    {
        return run_process({SYSTEMCTL, "--root=" + root, "is-enabled", unit}).out;
    }

    std::string root;
    std::set<std::string> system_dirs; /* as listing() names them */
};

TEST_F(Life, InstallEnableRemoveReinstallPurgeLeavesNothing)
{
    const std::set<std::string> before = listing(root);
    std::cout << "before install:\n" << show(before);

    unpack();
    step("postinst", {"configure", ""});
    EXPECT_EQ("disabled\n", is_enabled());
    /* The administrator enables it, as the documentation says. */
    ProcResult enable = run_process({SYSTEMCTL, "--root=" + root, "enable", unit});
    ASSERT_EQ(0, enable.status) << enable.err;
    EXPECT_EQ("enabled\n", is_enabled());
    std::cout << "installed and enabled:\n" << show(listing(root));

    /* Removed but not purged, the package keeps its enablement for a
     * reinstall, as any Debian package with a unit does. */
    step("prerm", {"remove"});
    remove_files(false);
    step("postrm", {"remove"});
    unpack();
    step("postinst", {"configure", "1.0.0"});
    EXPECT_EQ("enabled\n", is_enabled());

    step("prerm", {"remove"});
    remove_files(false);
    step("postrm", {"remove"});
    remove_files(true);
    step("postrm", {"purge"});

    const std::set<std::string> after = listing(root);
    std::cout << "after purge:\n" << show(after);
    EXPECT_EQ(before, after) << "before:\n" << show(before) << "after:\n" << show(after);

    /* So a later install starts from nothing: not enabled. */
    unpack();
    step("postinst", {"configure", ""});
    EXPECT_EQ("disabled\n", is_enabled());
}

} // namespace
