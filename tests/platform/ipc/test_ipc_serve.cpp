/* test_ipc_serve.cpp - the command service's connections, as peers see them:
 * one packet and one answer a connection, a silent peer closed in its time
 * and holding up no one, a full table and the queue behind it, descriptor 0,
 * a refused user, and a shutdown that closes what the service holds and
 * nothing else. */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_internal.h"
#include "host_platform.h"
#include "host_test_support.h"
#include "host_wire.h"
#include "platform.h"

namespace {

const uint32_t kCmd = 5;
const int32_t kAnswer = 42;
const int kIdleMs = 500;  /* what a connection has to send its packet */
const char kSilentNotice[] = "nothing sent within 500 ms";

/* Atomic: a test may read them with no answer between it and the service's
 * thread to order the two. */
std::atomic<int> calls;
std::atomic<int> callback_ms; /* how long each command takes */

int32_t answer_cb(uint32_t, uint32_t, void *)
{
    calls++;
    if (callback_ms > 0)
        usleep((useconds_t)callback_ms * 1000);
    return kAnswer;
}

double cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int new_socket()
{
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}

bool connect_to(int fd, const std::string &path)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    return connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0;
}

bool send_command(int fd)
{
    unsigned char raw[HOSTPLAT_IPC_HDR_SIZE] = {0};
    uint32_t arg = 1;
    memcpy(raw, &kCmd, 4);
    memcpy(raw + 4, &arg, 4);
    return send(fd, raw, sizeof(raw), MSG_NOSIGNAL) == (ssize_t)sizeof(raw);
}

/* What the service sent within ms: 4 (an answer, in *answer), 0 (it closed
 * the connection), -1 (an error) or -2 (nothing yet). */
int answer_within(int fd, int ms, int32_t *answer)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) != 1)
        return -2;
    return (int)recv(fd, answer, sizeof(*answer), MSG_DONTWAIT);
}

/* Standard input on /dev/null, which poll always finds readable: a service
 * that polls descriptor 0 by mistake then spins or closes it, and shows it. */
struct StdinOnDevNull {
    StdinOnDevNull()
    {
        saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~StdinOnDevNull()
    {
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        } else {
            close(STDIN_FILENO);
        }
    }
    int saved;
};

bool stdin_open() { return fcntl(STDIN_FILENO, F_GETFD) >= 0; }

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override { start(64); }
    void TearDown() override { hostplat_ipc_shutdown(); }
    void start(int queue_len)
    {
        calls = 0;
        callback_ms = 0;
        ASSERT_EQ(0, ipcInit("hmond", 0, ipc_max_msg_size(0), queue_len));
        ASSERT_EQ(0, ipcRegisterCB(kCmd, answer_cb, 0));
        sock = rd.in_run(HOSTPLAT_HMOND_SOCK);
    }
    int connected()
    {
        int fd = new_socket();
        EXPECT_TRUE(fd >= 0 && connect_to(fd, sock));
        return fd;
    }
    StdinOnDevNull devnull; /* before the service, so it polls the same 0 */
    TempRunDir rd;
    std::string sock;
};

/* A command that takes longer than a connection's time to send is answered,
 * its connection is closed at once (a second packet on it is not served),
 * and it is not reported as a peer that sent nothing. */
TEST_F(ServeTest, OneConnectionCarriesOnePacketAndOneAnswer)
{
    StderrCapture cap;
    int32_t answer = 0;
    int fd = connected();

    callback_ms = kIdleMs + 100;
    ASSERT_TRUE(send_command(fd));
    ASSERT_EQ(4, answer_within(fd, 5000, &answer));
    EXPECT_EQ(kAnswer, answer);
    send_command(fd); /* may fail: the service may have closed it already */
    int second = answer_within(fd, 2000, &answer); /* closed: 0, or reset if it came first */
    EXPECT_NE(4, second) << "a second packet was answered";
    EXPECT_NE(-2, second) << "the served connection was left open";
    usleep((kIdleMs + 300) * 1000);
    close(fd);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, count_lines_with(cap.text(), kSilentNotice)) << cap.text();
}

/* A peer that goes before its answer comes loses nothing but the answer,
 * and the service says so once. */
TEST_F(ServeTest, APeerGoneBeforeItsAnswerIsToldOnce)
{
    StderrCapture cap;
    int fd = connected();

    callback_ms = 200;
    ASSERT_TRUE(send_command(fd));
    close(fd);
    EXPECT_TRUE(wait_until([&] { return count_lines_with(cap.text(), "not delivered") > 0; }, 5))
        << cap.text();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, count_lines_with(cap.text(), "answer to pid ")) << cap.text();
}

/* A peer that connects and sends nothing is closed once its time is up,
 * with one notice; meanwhile another is served at once. The service then
 * holds nothing of it, standard input included. */
TEST_F(ServeTest, ASilentPeerIsClosedInItsTimeAndHoldsUpNoOne)
{
    StderrCapture cap;
    int32_t answer = 0;
    int silent = connected();
    int other = connected();

    ASSERT_TRUE(send_command(other));
    EXPECT_EQ(4, answer_within(other, 5000, &answer));
    EXPECT_EQ(-2, answer_within(silent, 0, &answer)) << "the other was held up by the silent peer";
    EXPECT_EQ(0, answer_within(silent, kIdleMs + 2000, &answer)) << "the silent peer stayed open";
    usleep((kIdleMs + 300) * 1000); /* a wrong close would come round again */
    EXPECT_EQ(1, count_lines_with(cap.text(), kSilentNotice)) << cap.text();
    EXPECT_TRUE(stdin_open()) << "the service closed standard input";
    close(silent);
    close(other);
}

/* A daemon started with standard input closed accepts its peers on
 * descriptor 0: such a peer is served, and a silent one is closed in time,
 * though another peer comes and is served meanwhile. */
TEST_F(ServeTest, APeerOnDescriptorZeroIsServedAndClosedInTime)
{
    int first = new_socket(), second = new_socket();
    int32_t answer = 0;

    ASSERT_LE(0, first);
    ASSERT_LE(0, second);
    close(STDIN_FILENO);
    ASSERT_TRUE(connect_to(first, sock));
    ASSERT_TRUE(send_command(first));
    EXPECT_EQ(4, answer_within(first, 5000, &answer)) << "the peer on descriptor 0 got no answer";
    EXPECT_EQ(kAnswer, answer);
    EXPECT_TRUE(wait_until([] { return !stdin_open(); }, 5)) << "descriptor 0 was kept";

    ASSERT_TRUE(connect_to(second, sock));
    usleep(100 * 1000); /* accepted, on descriptor 0 */
    int other = connected();
    ASSERT_TRUE(send_command(other));
    EXPECT_EQ(4, answer_within(other, 5000, &answer));
    EXPECT_EQ(0, answer_within(second, kIdleMs + 2000, &answer)) << "the silent peer stayed open";
    close(first);
    close(second);
    close(other);
}

/* A shutdown closes every connection the service holds, and only those;
 * a service started again in the same process serves as the first did. */
TEST_F(ServeTest, AShutdownClosesEveryConnectionAndAStartAgainServes)
{
    int32_t answer = 0;

    hostplat_ipc_shutdown();
    std::set<int> before = open_fds();
    start(64);
    int a = connected(), b = connected();
    usleep(100 * 1000); /* both accepted */
    hostplat_ipc_shutdown();
    EXPECT_EQ(0, answer_within(a, 0, &answer)) << "the first connection was left open";
    EXPECT_EQ(0, answer_within(b, 0, &answer)) << "the second connection was left open";
    close(a);
    close(b);
    EXPECT_EQ(before, open_fds());

    start(64);
    a = connected();
    ASSERT_TRUE(send_command(a));
    EXPECT_EQ(4, answer_within(a, 5000, &answer)) << "the service started again serves no one";
    close(a);
    hostplat_ipc_shutdown();
    EXPECT_EQ(before, open_fds());
}

/* An idle service, and one whose table is full while another connection
 * waits, sleep instead of spinning. */
TEST_F(ServeTest, AnIdleServiceAndAFullOneDoNotSpin)
{
    double cpu = cpu_seconds();
    usleep(400 * 1000);
    EXPECT_LT(cpu_seconds() - cpu, 0.1) << "the idle service spun";

    hostplat_ipc_shutdown();
    start(1);
    int silent = connected(), waiting = connected();
    ASSERT_TRUE(send_command(waiting));
    cpu = cpu_seconds();
    usleep(kIdleMs * 1000 * 3 / 4);
    EXPECT_LT(cpu_seconds() - cpu, 0.1) << "the full service spun";
    close(silent);
    close(waiting);
}

/* However small the length asked for, the table has one place: a second
 * connection waits until the first is done with, and is then served. */
class ServeTableTest : public ServeTest, public ::testing::WithParamInterface<int> {
    void SetUp() override {}
};

TEST_P(ServeTableTest, OneConnectionAtATimeAtTheLeast)
{
    int32_t answer = 0;

    start(GetParam());
    int silent = connected(), waiting = connected();
    ASSERT_TRUE(send_command(waiting));
    EXPECT_EQ(-2, answer_within(waiting, kIdleMs / 2, &answer)) << "served past a full table";
    EXPECT_EQ(4, answer_within(waiting, kIdleMs + 2000, &answer)) << "never served";
    EXPECT_EQ(0, answer_within(silent, 0, &answer)) << "served before the first was done with";
    close(silent);
    close(waiting);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ServeTableTest, ::testing::Values(1, 0, -1));

const uint32_t kHoldCmd = 6;
std::atomic<bool> holding, released;

/* Keeps the service busy until released. */
int32_t hold_cb(uint32_t, uint32_t, void *)
{
    holding = true;
    while (!released)
        usleep(1000);
    return kAnswer;
}

/* While the service is busy with a command, how many more peers connect
 * without waiting (the next is told to wait, at once). */
int queued_while_busy(const std::string &sock)
{
    std::vector<int> queued;
    int busy = new_socket();
    int32_t answer = 0;

    holding = released = false;
    if (ipcRegisterCB(kHoldCmd, hold_cb, 0) != 0 || !connect_to(busy, sock))
        return -1;
    unsigned char raw[HOSTPLAT_IPC_HDR_SIZE] = {0};
    memcpy(raw, &kHoldCmd, 4);
    if (send(busy, raw, sizeof(raw), MSG_NOSIGNAL) != (ssize_t)sizeof(raw) ||
        !wait_until([] { return holding.load(); }, 5))
        return -1;
    while (queued.size() < 64) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || !connect_to(fd, sock)) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    for (int fd : queued)
        close(fd);
    released = true;
    int got = answer_within(busy, 5000, &answer);
    close(busy);
    return got == 4 ? (int)queued.size() : -1;
}

/* A length below 1 queues peers on the endpoint as a length of 1 does: not
 * fewer (a client told to wait where it could have had its turn next), and
 * not as many as the system allows (which a negative length asks of it). */
TEST_F(ServeTest, ALengthBelowOneQueuesAsALengthOfOne)
{
    StderrCapture quiet; /* the queued peers go without a word */
    hostplat_ipc_shutdown();
    start(1);
    int of_one = queued_while_busy(sock);
    hostplat_ipc_shutdown();
    start(4);
    int of_four = queued_while_busy(sock);
    ASSERT_LT(0, of_one);
    ASSERT_LT(of_one, of_four) << "the queue does not follow the length";
    for (int length : {0, -1}) {
        hostplat_ipc_shutdown();
        start(length);
        EXPECT_EQ(of_one, queued_while_busy(sock)) << "length " << length;
    }
}

/* A peer of another user is closed unanswered, with one notice, and the
 * service keeps no descriptor of it. */
TEST_F(ServeTest, APeerOfAnotherUserIsClosedUnanswered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    const uid_t nobody = 65534;
    StderrCapture cap;
    std::set<int> before = open_fds();

    ASSERT_EQ(0, chmod(rd.dir.c_str(), 0755));
    ASSERT_EQ(0, chmod(rd.run.c_str(), 0755));
    ASSERT_EQ(0, chmod(sock.c_str(), 0666));
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        int32_t answer = 0;
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(10);
        int fd = new_socket();
        if (fd < 0 || !connect_to(fd, sock))
            _exit(11);
        send_command(fd); /* may fail: the service may have refused it already */
        int got = answer_within(fd, 5000, &answer);
        _exit(got == 4 ? 12 : got == -2 ? 13 : 0); /* closed, reset or not */
    }
    EXPECT_EQ(0, wait_exit(pid)) << "10, 11: no peer; 12: answered; 13: left open";
    EXPECT_EQ(0, calls);
    EXPECT_EQ(1, count_lines_with(cap.text(), "peer refused: pid")) << cap.text();
    EXPECT_EQ(before, open_fds());
}

/* The service's own descriptors are given back when it stops, descriptor 0
 * among them when that is where its wake pipe was made. */
TEST(ServeDescriptors, TheWakePipeOnDescriptorZeroIsClosedAtTheStop)
{
    int pair[2]; /* an endpoint that nobody connects to */
    int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);

    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
    close(STDIN_FILENO);
    std::set<int> before = open_fds();
    hostplat_ipc_dispatch_fn none = [](const unsigned char *, size_t) -> int32_t { return -1; };
    ASSERT_EQ(0, hostplat_ipc_serve_start(pair[0], 64, 4, none));
    EXPECT_FALSE(before == open_fds());
    hostplat_ipc_serve_stop();
    EXPECT_EQ(before, open_fds());
    close(pair[0]);
    close(pair[1]);
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
}

} // namespace
