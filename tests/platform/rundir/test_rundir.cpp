/* test_rundir.cpp - the run directory as the host platform finds it: the
 * variable that names it, a name that does not fit or ends in slashes, a
 * mode to set right, one removed or renamed while the platform holds it,
 * what each refusal says and the descriptor it is held by; and the files
 * in it: a socket bound, a file written whole, opened only when regular,
 * and the lock. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_platform.h"
#include "host_test_support.h"

namespace {

const uid_t kNobody = 65534;

/* Open descriptors of this process, and how many of them are directories. */
int open_descriptors(int *dirs)
{
    DIR *d = opendir("/proc/self/fd");
    int n = 0;

    *dirs = 0;
    if (d == NULL)
        return -1;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(d))
            continue;
        n++;
        *dirs += fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    }
    closedir(d);
    return n;
}

/* Makes the directory open as fd immutable (root only, where the file
 * system has inode flags); *flags gets the flags to put back. */
bool make_immutable(int fd, int *flags)
{
    int immutable;

    if (ioctl(fd, FS_IOC_GETFLAGS, flags) != 0)
        return false;
    immutable = *flags | FS_IMMUTABLE_FL;
    return ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0;
}

/* Runs `body` in a child as user nobody; its exit status. */
int as_nobody(void (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        body();
        _exit(0);
    }
    return wait_exit(pid);
}

/* The first test here: nothing has held the run directory yet. A process
 * started with descriptor 0 open keeps it; one started with it closed holds
 * the directory there, for good, through a removal and a swap too. */
TEST(RunDirectory, StandardInputIsLeftAloneAndMayHoldItWhenClosed)
{
    int dirs = 0;
    ASSERT_GE(open_descriptors(&dirs), 0);
    if (dirs != 0)
        GTEST_SKIP() << "the run directory is held already (ctest runs each test alone)";
    TempRunDir rd;
    for (bool closed : {false, true}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct stat before, after;
            if (closed)
                close(STDIN_FILENO);
            else if (fstat(STDIN_FILENO, &before) != 0)
                _exit(2);
            int fd = hostplat_rundir_fd();
            if (fd != (closed ? 0 : fd) || fd == (closed ? -1 : 0))
                _exit(3);
            if (!closed && (fstat(STDIN_FILENO, &after) != 0 || after.st_ino != before.st_ino ||
                            after.st_dev != before.st_dev))
                _exit(4);
            if (closed && (rmdir(rd.run.c_str()) != 0 || hostplat_rundir_fd() != 0 ||
                           access(rd.run.c_str(), F_OK) != 0))
                _exit(5);
            /* Every file is reached through it. */
            long holder = 0;
            int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (closed && (hostplat_rundir_bind(sock, "s.sock") != 0 ||
                           hostplat_rundir_replace("f", "f.tmp", "x", 1) != 0 ||
                           hostplat_rundir_open_regular("r", O_RDWR | O_CREAT) < 0 ||
                           hostplat_rundir_lock("l.lock", &holder) < 0))
                _exit(7);
            hostplat_rundir_unlink("s.sock");
            if (closed && access(rd.in_run("s.sock").c_str(), F_OK) == 0)
                _exit(8);
            if (closed && (hostplat_make_rundir() != 0 || mkfifo(rd.in_run("p").c_str(), 0600) != 0 ||
                           strcmp(hostplat_rundir_why("p", EEXIST), "it is a FIFO") != 0))
                _exit(9);
            /* Held, it is never looked up by name again: a link put in its
             * place changes nothing. */
            if (closed && (rename(rd.run.c_str(), (rd.run + ".moved").c_str()) != 0 ||
                           symlink(rd.dir.c_str(), rd.run.c_str()) != 0 || hostplat_rundir_fd() != 0))
                _exit(6);
            _exit(0);
        }
        EXPECT_EQ(0, wait_exit(pid)) << (closed ? "descriptor 0 closed" : "descriptor 0 open");
    }
}

TEST(RunDirectory, TheVariableNamesItUnlessItIsEmpty)
{
    TempRunDir rd;
    const struct {
        const char *name;
        const char *value; /* null: not set */
        const char *dir;
    } cases[] = {{"not set", nullptr, HOSTPLAT_RUN_DIR_DEFAULT},
                 {"empty", "", HOSTPLAT_RUN_DIR_DEFAULT},
                 {"one byte", "r", "r"},
                 {"a path", "/tmp/elsewhere", "/tmp/elsewhere"}};
    for (const auto &c : cases) {
        if (c.value == nullptr)
            unsetenv(HOSTPLAT_RUN_DIR_ENV);
        else
            setenv(HOSTPLAT_RUN_DIR_ENV, c.value, 1);
        EXPECT_STREQ(c.dir, hostplat_rundir()) << c.name;
    }
}

/* A path that does not fit its buffer is refused and leaves the empty
 * text, never the cut one. */
TEST(RunDirectory, APathIsWholeOrEmpty)
{
    TempRunDir rd;
    setenv(HOSTPLAT_RUN_DIR_ENV, "/r", 1);
    const struct {
        size_t room;
        int rc;
        const char *out;
    } cases[] = {{9, 0, "/r/abcde"}, {8, -1, ""}, {1, -1, ""}};
    for (const auto &c : cases) {
        char out[16];
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(c.rc, hostplat_path("abcde", out, c.room)) << c.room;
        EXPECT_STREQ(c.out, out) << c.room;
    }
}

/* A name one byte too long is refused, never cut to the name of another
 * directory; one that just fits is made. */
TEST(RunDirectory, ANameThatDoesNotFitIsRefusedNotCut)
{
    TempRunDir rd;
    std::string fits = rd.dir + "/" + std::string(HOSTPLAT_PATH_MAX - 2 - rd.dir.size(), 'd');
    std::string over = fits + "e";
    struct stat st;

    ASSERT_EQ((size_t)HOSTPLAT_PATH_MAX, over.size());
    setenv(HOSTPLAT_RUN_DIR_ENV, over.c_str(), 1);
    errno = 0;
    EXPECT_EQ(-1, hostplat_make_rundir());
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_NE(0, lstat(fits.c_str(), &st)) << "made under the cut name";

    setenv(HOSTPLAT_RUN_DIR_ENV, fits.c_str(), 1);
    EXPECT_EQ(0, hostplat_make_rundir());
    ASSERT_EQ(0, lstat(fits.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    /* A socket in it has no address that fits: refused, nothing bound. */
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(-1, hostplat_rundir_bind(sock, "s.sock"));
    EXPECT_EQ(ENAMETOOLONG, errno);
    close(sock);
    EXPECT_NE(0, lstat((fits + "/s.sock").c_str(), &st));
}

/* "run/" would follow a link named run: the slashes go first, so a link
 * is refused however many of them the name ends in, and a directory is
 * used as without them. */
TEST(RunDirectory, TrailingSlashesNeitherFollowALinkNorMakeAnotherName)
{
    TempRunDir rd;
    std::string real = rd.dir + "/real";
    ASSERT_EQ(0, mkdir(real.c_str(), 0700));
    ASSERT_EQ(0, symlink(real.c_str(), rd.run.c_str()));
    ASSERT_EQ(0, symlink(real.c_str(), (rd.dir + "/l").c_str()));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(rd.dir.c_str()));
    for (const std::string &name : {rd.run + "/", rd.run + "//", rd.run + "///", std::string("l/")}) {
        setenv(HOSTPLAT_RUN_DIR_ENV, name.c_str(), 1);
        errno = 0;
        EXPECT_EQ(-1, hostplat_make_rundir()) << name;
        EXPECT_EQ(ELOOP, errno) << name;
    }
    ASSERT_EQ(0, chdir(cwd));

    setenv(HOSTPLAT_RUN_DIR_ENV, (real + "//").c_str(), 1);
    ASSERT_EQ(0, hostplat_make_rundir());
    struct stat held, named;
    ASSERT_EQ(0, fstat(hostplat_rundir_fd(), &held));
    ASSERT_EQ(0, stat(real.c_str(), &named));
    EXPECT_EQ(named.st_ino, held.st_ino);
}

/* Each refusal is told by its own reason, and leaves no descriptor open. */
TEST(RunDirectory, EachRefusalSaysWhyAndLeavesNoDescriptor)
{
    TempRunDir rd;
    const struct {
        const char *name;
        int kind; /* 0 link, 1 regular file, 2 directory of another user */
        int err;
        const char *why;
    } cases[] = {{"link", 0, ELOOP, "it is a symbolic link"},
                 {"regular file", 1, ENOTDIR, "it is not a directory"},
                 {"another user's", 2, EPERM, "another user owns it"}};
    ASSERT_EQ(0, hostplat_make_rundir()); /* held from here on */
    int round = 0;
    for (const auto &c : cases) {
        if (c.kind == 2 && geteuid() != 0)
            continue;
        std::string at = rd.dir + "/refused" + std::to_string(round++);
        bool made = c.kind == 0   ? symlink(rd.run.c_str(), at.c_str()) == 0
                    : c.kind == 1 ? write_file(at, "", 0600)
                                  : mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), kNobody, kNobody) == 0;
        ASSERT_TRUE(made) << c.name;
        setenv(HOSTPLAT_RUN_DIR_ENV, at.c_str(), 1);
        int dirs, before = open_descriptors(&dirs);
        errno = 0;
        EXPECT_EQ(-1, hostplat_make_rundir()) << c.name;
        EXPECT_EQ(c.err, errno) << c.name;
        EXPECT_STREQ(c.why, hostplat_rundir_why(NULL, errno)) << c.name;
        /* Nor is any file reached through it. */
        int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        long holder = 0;
        errno = 0;
        EXPECT_EQ(-1, hostplat_rundir_bind(sock, "s.sock")) << c.name;
        EXPECT_EQ(c.err, errno) << c.name;
        close(sock);
        EXPECT_EQ(-1, hostplat_rundir_open_regular("r", O_RDWR | O_CREAT)) << c.name;
        EXPECT_EQ(-1, hostplat_rundir_replace("f", "f.tmp", "x", 1)) << c.name;
        EXPECT_EQ(-1, hostplat_rundir_lock("l.lock", &holder)) << c.name;
        EXPECT_EQ(c.err, errno) << c.name;
        EXPECT_EQ(before, open_descriptors(&dirs)) << c.name;
    }
}

std::string unwritable_parent; /* root's, 0755 */

void look_as_nobody()
{
    /* "/" is the root directory, never the empty name: root's own. */
    for (const char *name : {"/", "//"}) {
        setenv(HOSTPLAT_RUN_DIR_ENV, name, 1);
        errno = 0;
        if (hostplat_make_rundir() != -1 || errno != EPERM)
            _exit(3);
    }
    /* One that cannot be made is refused for that, not for being missing. */
    setenv(HOSTPLAT_RUN_DIR_ENV, (unwritable_parent + "/run").c_str(), 1);
    errno = 0;
    if (hostplat_make_rundir() != -1 || errno != EACCES)
        _exit(4);
}

TEST(RunDirectory, AnotherUserIsToldTheRightReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to look as another user";
    TempRunDir rd;
    unwritable_parent = rd.dir + "/root";
    ASSERT_EQ(0, chmod(rd.dir.c_str(), 0711));
    ASSERT_EQ(0, mkdir(unwritable_parent.c_str(), 0755));
    ASSERT_EQ(0, chmod(unwritable_parent.c_str(), 0755));
    EXPECT_EQ(0, as_nobody(look_as_nobody));
}

/* Whatever mode the directory was found with, wider in any one bit or
 * narrower, it is used with 0700. */
TEST(RunDirectory, AnyOtherModeIsSetTo0700)
{
    for (mode_t mode : {0777, 0701, 0710, 0750, 01700, 02700, 0500}) {
        TempRunDir rd;
        struct stat st;

        ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
        ASSERT_EQ(0, chmod(rd.run.c_str(), mode));
        EXPECT_EQ(0, hostplat_make_rundir()) << std::oct << mode;
        ASSERT_EQ(0, stat(rd.run.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << std::oct << mode;
    }
}

/* A directory whose mode cannot be set (immutable) is not used when wide,
 * and is used as it is when 0700 already: its mode wants no change. */
TEST(RunDirectory, AModeThatCannotBeSetIsRefusedOnlyWhenWide)
{
    for (mode_t mode : {0777, 0700}) {
        TempRunDir rd;
        ASSERT_EQ(0, mkdir(rd.run.c_str(), 0700));
        ASSERT_EQ(0, chmod(rd.run.c_str(), mode));
        int fd = open(rd.run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        if (!make_immutable(fd, &flags)) {
            close(fd);
            GTEST_SKIP() << "cannot make a directory immutable here";
        }
        int rc = hostplat_make_rundir();
        EXPECT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags));
        close(fd);
        EXPECT_EQ(mode == 0700 ? 0 : -1, rc) << std::oct << mode;
    }
}

/* A socket left by an owner that has gone is removed before the bind; in a
 * directory where nothing can be removed or made (immutable), that socket or
 * a new one is an error told by its reason, never a bind said to be made. */
TEST(RunDirectory, ASocketThatCannotBeRemovedOrMadeIsAnError)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, hostplat_rundir_bind(sock, "stale.sock"));
    close(sock);
    int fd = open(rd.run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (!make_immutable(fd, &flags)) {
        close(fd);
        GTEST_SKIP() << "cannot make a directory immutable here";
    }
    for (const char *name : {"stale.sock", "new.sock"}) {
        sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        errno = 0;
        EXPECT_EQ(-1, hostplat_rundir_bind(sock, name)) << name;
        EXPECT_EQ(EPERM, errno) << name;
        close(sock);
    }
    EXPECT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags));
    close(fd);
    struct stat st;
    EXPECT_NE(0, lstat(rd.in_run("new.sock").c_str(), &st));
}

/* Removed while the platform holds it (a clean-up of /run, say), or another
 * one named: the files go into the directory named now, through the
 * descriptor number handed out before, and no descriptor is left over. */
/* Where a socket's name cannot even be looked at (a failing disk), the
 * bind is refused with that reason, not as a name a file has taken. */
TEST(RunDirectory, ASocketNameThatCannotBeLookedAtIsRefusedWithTheReason)
{
    TempRunDir rd;

    ASSERT_EQ(0, hostplat_make_rundir());
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (sock < 0 || !fail_entry_lookups_with_eio())
            _exit(2);
        if (hostplat_rundir_bind(sock, "s.sock") == 0)
            _exit(3);
        _exit(errno == EIO ? 0 : errno == EEXIST ? 4 : 5);
    }
    int status = wait_exit(pid);
    if (status == 2)
        GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(0, status) << "3: bound; 4: refused as a name taken; 5: another reason";
}

TEST(RunDirectory, OneRemovedOrRenamedIsOpenedAgainUnderTheSameNumber)
{
    TempRunDir rd;
    std::string other = rd.dir + "/other";
    const char text[] = "after\n";
    int dirs, held = hostplat_rundir_fd();

    ASSERT_GE(held, 0);
    int before = open_descriptors(&dirs);
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    for (const char *step : {"removed", "another named", "the first named again"}) {
        if (strcmp(step, "removed") == 0) {
            ASSERT_EQ(0, rmdir(rd.run.c_str()));
        }
        setenv(HOSTPLAT_RUN_DIR_ENV, strcmp(step, "another named") == 0 ? other.c_str() : rd.run.c_str(), 1);
        EXPECT_EQ(held, hostplat_rundir_fd()) << step;
        EXPECT_EQ(before, open_descriptors(&dirs)) << step;
        ASSERT_EQ(0, hostplat_rundir_replace(step, "tmp", text, sizeof(text) - 1)) << step;
        std::string dir = hostplat_rundir();
        EXPECT_EQ(text, read_file(dir + "/" + step)) << step;
    }
    EXPECT_NE(0, access((other + "/removed").c_str(), F_OK));
    EXPECT_NE(0, access(rd.in_run("another named").c_str(), F_OK));

    /* Held, it is never looked up by name again: moved away with a link to
     * another directory in its place, it is still the one written to. A
     * socket is bound by path, so not while nothing stands at the path,
     * and refused as when another directory is swapped in. */
    ASSERT_EQ(0, rename(rd.run.c_str(), (rd.run + ".moved").c_str()));
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(-1, hostplat_rundir_bind(sock, "s.sock"));
    EXPECT_EQ(ELOOP, errno);
    close(sock);
    ASSERT_EQ(0, symlink(other.c_str(), rd.run.c_str()));
    EXPECT_EQ(held, hostplat_rundir_fd());
    ASSERT_EQ(0, hostplat_rundir_replace("swapped", "tmp", text, sizeof(text) - 1));
    EXPECT_EQ(text, read_file(rd.run + ".moved/swapped"));
    EXPECT_NE(0, access((other + "/swapped").c_str(), F_OK));
    /* Nor while the path leads elsewhere. */
    sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(-1, hostplat_rundir_bind(sock, "s.sock"));
    EXPECT_EQ(ELOOP, errno);
    close(sock);
    EXPECT_NE(0, access((other + "/s.sock").c_str(), F_OK));
    EXPECT_NE(0, access((rd.run + ".moved/s.sock").c_str(), F_OK));
}

/* One removed while held is opened again under the number handed out; when
 * a descriptor limit lowered since leaves that number out of reach, the
 * call fails, and never hands out the removed directory as usable. */
TEST(RunDirectory, OneThatCannotKeepItsNumberIsRefused)
{
    TempRunDir rd;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit;
        int held = hostplat_rundir_fd();
        if (held <= STDIN_FILENO || getrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        /* Descriptor 0 is the one free below the limit, for the new open. */
        close(STDIN_FILENO);
        limit.rlim_cur = (rlim_t)held;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || rmdir(rd.run.c_str()) != 0)
            _exit(3);
        errno = 0;
        if (hostplat_make_rundir() != -1 || errno != EBADF)
            _exit(4);
        _exit(fcntl(STDIN_FILENO, F_GETFD) == -1 ? 0 : 5);
    }
    EXPECT_EQ(0, wait_exit(pid));
}

/* ---- the files in it ---------------------------------------------------- */

/* Any length, none and one byte among them, is written whole, 0600, as a
 * new file renamed over the last, and no temporary stays. */
TEST(RunDirectoryFiles, AFileIsWrittenWholeAtAnyLength)
{
    TempRunDir rd;
    std::string path = rd.in_run("f");
    ino_t last = 0;

    for (size_t len : {(size_t)0, (size_t)1, (size_t)2, (size_t)4097, (size_t)1 << 20}) {
        std::string data(len, 'x');
        for (size_t i = 0; i < len; i++)
            data[i] = (char)('a' + i % 26);
        struct stat st;
        ASSERT_EQ(0, hostplat_rundir_replace("f", "f.tmp", data.data(), len)) << len;
        EXPECT_EQ(data, read_file(path)) << len;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << len;
        EXPECT_NE(last, st.st_ino) << len;
        last = st.st_ino;
        EXPECT_NE(0, access(rd.in_run("f.tmp").c_str(), F_OK)) << len;
    }
}

/* The lock file says who holds it (whatever it held before); a second
 * process is told the holder's pid and keeps no descriptor. */
TEST(RunDirectoryFiles, TheLockNamesItsHolder)
{
    TempRunDir rd;
    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_TRUE(write_file(rd.in_run("x.lock"), "4294967296999\n", 0600));
    long holder = -5;
    int fd = hostplat_rundir_lock("x.lock", &holder);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, holder);
    /* Read through the descriptor held: closing any other one of the file
     * would let go of the lock. */
    char text[32] = "";
    ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    EXPECT_EQ(std::to_string(getpid()) + "\n", std::string(text, n > 0 ? (size_t)n : 0));

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int dirs, before = open_descriptors(&dirs);
        long other = 0;
        errno = 0;
        if (hostplat_rundir_lock("x.lock", &other) != -1 || errno != EWOULDBLOCK)
            _exit(2);
        if (other != (long)getppid())
            _exit(3);
        _exit(open_descriptors(&dirs) == before ? 0 : 4);
    }
    EXPECT_EQ(0, wait_exit(pid));

    /* Descriptor 0 serves a file written or a lock as any other. */
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long other = 0;
        close(STDIN_FILENO);
        errno = EEXIST; /* whatever an earlier call left */
        if (hostplat_rundir_replace("z", "z.tmp", "x", 1) != 0)
            _exit(2);
        _exit(hostplat_rundir_lock("y.lock", &other) == STDIN_FILENO ? 0 : 3);
    }
    EXPECT_EQ(0, wait_exit(pid));
    close(fd);
}

/* What is not a regular file of one name is refused with EEXIST, left as
 * it is, and nothing stays open; a missing one is ENOENT. */
TEST(RunDirectoryFiles, OnlyARegularFileOfOneNameIsOpened)
{
    TempRunDir rd;
    std::string outside = rd.dir + "/outside";
    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_TRUE(write_file(outside, "outside\n", 0600));
    const struct {
        const char *name;
        int kind; /* 0 second name, 1 link, 2 FIFO, 3 directory */
    } cases[] = {{"second name", 0}, {"link", 1}, {"FIFO", 2}, {"directory", 3}};
    for (const auto &c : cases) {
        std::string at = rd.in_run(c.name);
        bool made = c.kind == 0   ? link(outside.c_str(), at.c_str()) == 0
                    : c.kind == 1 ? symlink(outside.c_str(), at.c_str()) == 0
                    : c.kind == 2 ? mkfifo(at.c_str(), 0600) == 0
                                  : mkdir(at.c_str(), 0700) == 0;
        ASSERT_TRUE(made) << c.name;
        int dirs, before = open_descriptors(&dirs);
        errno = 0;
        EXPECT_EQ(-1, hostplat_rundir_open_regular(c.name, O_RDWR | O_APPEND | O_CREAT)) << c.name;
        EXPECT_EQ(EEXIST, errno) << c.name;
        EXPECT_EQ(before, open_descriptors(&dirs)) << c.name;
        EXPECT_EQ("outside\n", read_file(outside)) << c.name;
    }
    /* A missing one, not to be made, is that error, never a descriptor. */
    errno = 0;
    EXPECT_EQ(-1, hostplat_rundir_open_regular("missing", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

/* A write that cannot be made (a directory in the file's place, a file
 * size limit) fails, keeps what was there, and leaves neither the
 * temporary nor a descriptor. */
TEST(RunDirectoryFiles, AFileThatCannotBeWrittenLeavesNothingBehind)
{
    TempRunDir rd;
    std::string big(8192, 'b');
    struct sigaction ignore, old_act;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &old_act));
    ASSERT_EQ(0, hostplat_make_rundir());
    ASSERT_EQ(0, mkdir(rd.in_run("dir").c_str(), 0700));
    ASSERT_TRUE(write_file(rd.in_run("dir/keep"), "x", 0600));
    ASSERT_TRUE(write_file(rd.in_run("small"), "before", 0600));
    for (const char *name : {"dir", "small"}) {
        struct rlimit old, limit;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        limit = old;
        limit.rlim_cur = 4096;
        int dirs, before = open_descriptors(&dirs);
        bool limited = strcmp(name, "small") == 0;
        if (limited) {
            ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        }
        int rc = hostplat_rundir_replace(name, "tmp", big.data(), big.size());
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(-1, rc) << name;
        EXPECT_EQ(before, open_descriptors(&dirs)) << name;
        EXPECT_NE(0, access(rd.in_run("tmp").c_str(), F_OK)) << name;
    }
    sigaction(SIGXFSZ, &old_act, NULL);
    EXPECT_EQ("x", read_file(rd.in_run("dir/keep")));
    EXPECT_EQ("before", read_file(rd.in_run("small")));
}

} // namespace
