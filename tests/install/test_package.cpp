/* test_package.cpp - the Debian package that cpack made in this build (the
 * host's, or powerpc in the cross build): its control fields, every file at
 * its Debian place with its owner and mode, the installed paths in the
 * samples and the unit, binaries for the package's machine that answer
 * --version from an unpacked root, and lintian's verdict. */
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
    const std::set<std::string> expected = {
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
    EXPECT_NE(std::string::npos, unit.find("\nExecStart=/usr/sbin/hmond\n")) << unit;
}

#ifdef LINTIAN
/* No error, no warning, and, among the notes, no binary built without
 * 64-bit file offsets (a 32-bit target's ras.log past 2 GiB, stat on 64-bit
 * inode numbers). */
TEST(Package, LintianFindsNoErrorNoWarningAndNoBinaryWithoutLargeFiles)
{
    /* The large-file tag is an experimental one among the notes. */
    ProcResult r = run_process(
        {LINTIAN, "--fail-on", "error,warning", "--display-info", "--display-experimental", deb});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(0, count_lines_with(r.out, "E: ") + count_lines_with(r.out, "W: ")) << r.out;
    EXPECT_EQ(0, count_lines_with(r.out, "binary-file-built-without-LFS-support")) << r.out;
}
#endif

} // namespace
