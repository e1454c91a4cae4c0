/* test_package.cpp - the Debian package that cpack made in this build (the
 * host's, or powerpc in the cross build): its control fields, every file at
 * its Debian place with its owner and mode, the installed paths in the
 * samples and the unit, binaries for the package's machine that answer
 * --version from an unpacked root, hardened as Debian builds, and lintian's
 * verdict. */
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

std::string field(const char *name)
{
    ProcResult r = run_process({DPKG_DEB, "--field", deb, name});
    return r.status == 0 ? r.out : "(dpkg-deb failed: " + r.err + ")";
}

TEST(Package, ControlFieldsNameThePackageAndItsNeeds)
{
    ASSERT_EQ(0, access(deb.c_str(), R_OK)) << deb;
    EXPECT_EQ("hmond\n", field("Package"));
    EXPECT_EQ(std::string(HMON_EXPECTED_VERSION) + "\n", field("Version"));
    EXPECT_EQ(std::string(HMON_DEB_ARCH) + "\n", field("Architecture"));
    EXPECT_EQ("admin\n", field("Section"));
    EXPECT_NE(std::string::npos, field("Depends").find("libc6 (>= 2.")) << field("Depends");
    EXPECT_NE(std::string::npos, field("Maintainer").find("<")) << field("Maintainer");
    EXPECT_NE(std::string::npos, field("Description").find("\n hmond runs")) << field("Description");

    ProcResult info = run_process({DPKG_DEB, "--info", deb});
    for (const char *script : {" postinst ", " prerm ", " postrm "})
        EXPECT_NE(std::string::npos, info.out.find(script)) << script << info.out;
}

/* Each file of the package (not the directories), with mode and owner. */
std::set<std::string> files_of_package()
{
    ProcResult r = run_process({DPKG_DEB, "--contents", deb});
    std::set<std::string> files;
    std::stringstream in(r.out);
    std::string mode, owner, size, date, time, path;
    while (in >> mode >> owner >> size >> date >> time >> path)
        if (mode[0] != 'd')
            files.insert(mode + " " + owner + " " + path);
    return files;
}

TEST(Package, EveryFileIsAtItsDebianPlace)
{
    const std::string exe = "-rwxr-xr-x root/root ./usr/", doc = "-rw-r--r-- root/root ./usr/";
    std::set<std::string> expected = {
        exe + "sbin/hmond",
        exe + "bin/hmonctl",
        exe + "bin/hamd-sim",
        exe + "bin/hmond-check",
        doc + "lib/systemd/system/hmond.service",
        doc + "lib/systemd/system/hmond-metrics.service",
        doc + "lib/systemd/system/hmond-metrics.timer",
        doc + "share/man/man8/hmond.8.gz",
        doc + "share/man/man1/hmonctl.1.gz",
        doc + "share/man/man1/hmond-check.1.gz",
        doc + "share/man/man1/hamd-sim.1.gz",
        doc + "share/man/man5/hmon.cfg.5.gz",
        doc + "share/doc/hmond/README.md",
        doc + "share/doc/hmond/changelog.gz",
        doc + "share/doc/hmond/copyright",
        doc + "share/doc/hmond/examples/hmon.cfg",
        doc + "share/doc/hmond/examples/hmon-reload.cfg",
        exe + "share/hmond/tests/check-pass.sh",
        exe + "share/hmond/tests/check-fail.sh",
        exe + "share/hmond/tests/check-flap.sh",
        exe + "share/hmond/tests/check-slow.sh",
    };
#ifdef HMON_SHIPPED_CONFIG
    expected.insert("-rw-r--r-- root/root ." HMON_SHIPPED_CONFIG);
#endif
    EXPECT_EQ(expected, files_of_package());
}

class Unpacked : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree = new TempRunDir();
        root = tree->dir + "/root";
        unpacked = run_process({DPKG_DEB, "-x", deb, root});
    }
    static void TearDownTestSuite()
    {
        delete tree;
        tree = nullptr;
    }
    void SetUp() override { ASSERT_EQ(0, unpacked.status) << unpacked.err; }
    /* argv to run a binary of the package on this machine. */
    static std::vector<std::string> runner(const std::string &bin)
    {
        std::vector<std::string> argv;
        std::stringstream in(HMON_PACKAGE_RUNNER); /* the emulator's argv, by ';' */
        std::string word;
        while (std::getline(in, word, ';'))
            argv.push_back(word);
        argv.push_back(root + bin);
        return argv;
    }
    static TempRunDir *tree;
    static std::string root;
    static ProcResult unpacked;
};
TempRunDir *Unpacked::tree;
std::string Unpacked::root;
ProcResult Unpacked::unpacked;

TEST_F(Unpacked, BinariesAreForThePackagesMachineAndAnswerTheirVersion)
{
    const struct {
        const char *path;
        const char *name;
    } bins[] = {{"/usr/sbin/hmond", "hmond"},
                {"/usr/bin/hmonctl", "hmonctl"},
                {"/usr/bin/hamd-sim", "hamd-sim"},
                {"/usr/bin/hmond-check", "hmond-check"}};
    for (const auto &b : bins) {
        ProcResult elf = run_process({READELF, "--file-header", root + b.path});
        EXPECT_NE(std::string::npos, elf.out.find(HMON_DEB_MACHINE)) << b.path << elf.out;
        std::vector<std::string> argv = runner(b.path);
        argv.push_back("--version");
        ProcResult r = run_process(argv);
        EXPECT_EQ(0, r.status) << b.path << r.err;
        EXPECT_EQ(std::string(b.name) + " " + HMON_EXPECTED_VERSION + "\n", r.out);
    }
}

TEST_F(Unpacked, SamplesAndUnitNameThePackagesPaths)
{
    std::string cfg = read_file(root + "/usr/share/doc/hmond/examples/hmon.cfg");
    EXPECT_NE(std::string::npos, cfg.find("\nMethod = /usr/share/hmond/tests/check-pass.sh fan-tray\n"))
        << cfg;
    EXPECT_EQ(std::string::npos, cfg.find('@')) << cfg;
    std::string unit = read_file(root + "/usr/lib/systemd/system/hmond.service");
    for (const std::string line : {"\nExecStart=/usr/sbin/hmond\n",
                                   "\nExecReload=/usr/bin/hmonctl reload " HMON_CONFIG_PATH "\n",
                                   "\nConditionPathExists=" HMON_CONFIG_PATH "\n", "\nType=notify\n"})
        EXPECT_NE(std::string::npos, unit.find(line)) << line << unit;
}

#ifdef HMON_SHIPPED_CONFIG
/* The configuration the daemon loads ships as a conffile that loads and
 * monitors nothing. */
TEST_F(Unpacked, ShippedConfigurationIsAConffileThatMonitorsNothing)
{
    TempRunDir control;
    ASSERT_EQ(0, run_process({DPKG_DEB, "--control", deb, control.dir + "/c"}).status);
    EXPECT_EQ(HMON_SHIPPED_CONFIG "\n", read_file(control.dir + "/c/conffiles"));
    std::vector<std::string> argv = runner("/usr/bin/hmond-check");
    argv.push_back(root + HMON_SHIPPED_CONFIG);
    ProcResult r = run_process(argv);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("accepted tests, in poll order: 0\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("rejected, defaulted or ignored: 0\n")) << r.out;
}
#endif

/* Hardened as Debian builds: PIE, full RELRO with immediate binding, the
 * stack protector and fortified C library calls in every binary. */
TEST_F(Unpacked, BinariesAreHardened)
{
    for (const char *bin : {"/usr/sbin/hmond", "/usr/bin/hmonctl", "/usr/bin/hamd-sim", "/usr/bin/hmond-check"}) {
        const std::string path = root + bin;
        EXPECT_NE(std::string::npos, run_process({READELF, "--file-header", path}).out.find("DYN ("))
            << bin << ": not PIE";
        EXPECT_NE(std::string::npos, run_process({READELF, "--program-headers", path}).out.find("GNU_RELRO"))
            << bin << ": no RELRO";
        std::string dyn = run_process({READELF, "--dynamic", path}).out;
        EXPECT_NE(std::string::npos, dyn.find("BIND_NOW")) << bin << ": no immediate binding\n" << dyn;
        EXPECT_NE(std::string::npos, dyn.find("PIE")) << bin << ": not PIE\n" << dyn;
        std::string syms = run_process({READELF, "--dyn-syms", "--wide", path}).out;
        EXPECT_NE(std::string::npos, syms.find(" __stack_chk_fail")) << bin << ": no stack protector";
        EXPECT_NE(std::string::npos, syms.find("_chk@")) << bin << ": no fortified call";
    }
}

#ifdef LINTIAN
/* No error and no warning; and, among the informational and experimental
 * tags too, none of the hardening ones and no binary built without 64-bit
 * file offsets (a 32-bit target's ras.log past 2 GiB, stat on 64-bit inode
 * numbers). */
TEST(Package, LintianFindsNoErrorNoWarningNoHardeningTagAndNoBinaryWithoutLargeFiles)
{
    ProcResult r = run_process(
        {LINTIAN, "--fail-on", "error,warning", "--display-info", "--display-experimental", deb});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(0, count_lines_with(r.out, "E: ") + count_lines_with(r.out, "W: ")) << r.out;
    EXPECT_EQ(0, count_lines_with(r.out, " hardening-")) << r.out;
    EXPECT_EQ(0, count_lines_with(r.out, "binary-file-built-without-LFS-support")) << r.out;
}
#endif

} // namespace
