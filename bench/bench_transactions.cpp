// Round trips of a small transaction over loopback TCP with authentication, over a Unix socket and
// over TCP without authentication, side by side; then encoding and decoding of a 100-step job in
// its stream form. A plain program: run it by hand, it is never a test.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "TestMunged.h"
#include "TestTransactions.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransListener.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "security/AuthSettings.h"
#include "stream/ZvStream.h"

using namespace zvtest;
using Clock = std::chrono::steady_clock;

namespace {

// Round trips per second of orders sent one at a time.
double round_trips(MachineQueue &q, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        Event ev;
        EchoOrder *o = new EchoOrder(ECHO_NUMBER, i, 0);
        // The event is attached before the order is queued, since the order could otherwise finish
        // before anyone watched it.
        EchoOrder::watch(o, &ev);
        q.enQueue(o, nullptr);
        // The reply is the number sent plus one: order 4 must wake the event with 5. Waiting here
        // keeps a single order under way, and a wrong reply gives a rate of 0.
        if (ev.wait() != i + 1) {
            fprintf(stderr, "round trip %d failed\n", i);
            return 0;
        }
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return n / s;
}

// Orders that share one connection: what a queue with a backlog does.
double batched(MachineQueue &q, int n) {
    auto t0 = Clock::now();
    // Orders hold pointers into this vector, so it gets its full size before the first one is
    // queued and is not resized afterwards.
    std::vector<Event> evs(n);
    for (int i = 0; i < n; i++) {
        EchoOrder *o = new EchoOrder(ECHO_NUMBER, i, 0);
        EchoOrder::watch(o, &evs[i]);
        q.enQueue(o, nullptr);
    }
    // The order of completion doesn't matter: the loop ends once the slowest order has woken its
    // event. Replies are not compared with i + 1 here.
    for (int i = 0; i < n; i++) evs[i].wait();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return n / s;
}

void job_stream(int rounds) {
    Job *job = Job::allocate();
    job->schedd_host = "bench.example";
    job->job_no = 7;
    job->name = "bench";
    for (int i = 0; i < 100; i++) {
        Step *s = Step::allocate();
        s->step_no = i;
        job->addStep(s);
    }
    // The same word goes to the encoding and the decoding streams, so that both handle the job as
    // sent on the same route.
    unsigned int word = NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 7);
    size_t bytes = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; r++) {
        // Each round starts a new stream, so the time includes growing its buffer.
        ZvStream out(ZvStream::growable);
        out.routeFlag(word);
        Element *const e = job;
        if (!out.route(e)) {
            fprintf(stderr, "encode failed\n");
            return;
        }
        bytes = out.bufferSize();
    }
    double enc = std::chrono::duration<double>(Clock::now() - t0).count();
    // This encoding is outside both timings. Its bytes are copied once, and each decoding round
    // opens a new stream at their beginning.
    ZvStream out(ZvStream::growable);
    out.routeFlag(word);
    Element *const e = job;
    out.route(e);
    std::string data(out.bufferData(), out.bufferSize());
    t0 = Clock::now();
    for (int r = 0; r < rounds; r++) {
        ZvStream in(data.data(), static_cast<unsigned int>(data.size()));
        in.decode();
        in.routeFlag(word);
        Element *got = nullptr;
        if (!Element::route_decode(in, got) || !got) {
            fprintf(stderr, "decode failed\n");
            return;
        }
        // Releasing the decoded job inside the loop keeps memory level and counts the cost of
        // freeing it as decoding time.
        zv_release_element(got);
    }
    double dec = std::chrono::duration<double>(Clock::now() - t0).count();
    printf("\n100-step job in its stream form: %zu bytes\n", bytes);
    printf("  encode %10.0f jobs/s\n  decode %10.0f jobs/s\n", rounds / enc, rounds / dec);
    zv_release_element(job);
}

}  // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 500;
    if (n < 1) n = 500;
    dprintf_set_flags(D_ALWAYS);
    registerTestCommands();
    MachineQueue::retry_base_ms = 10;

    TestMunged munged;
    std::string why;
    // Without munged the benchmark still runs: the authenticated rates stay 0 and the table gives
    // the reason beside the first row.
    bool have_munge = munged.start(&why);
    if (have_munge) AuthSettings::setMungeSocket(munged.socket().c_str());

    TransListener tcp(TransListener::TCP_STREAM);
    // Port 0 lets the system choose, and the result is the port the TCP queue connects to. mkdtemp
    // fills in the X's in place, so dir has to be a writable array.
    int port = tcp.openInet(0, "127.0.0.1");
    char dir[] = "/tmp/zv-bench-XXXXXX";
    if (port < 0 || tcp.start() < 0 || !mkdtemp(dir)) {
        fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::string path = std::string(dir) + "/bench_sun";
    TransListener unix_l(TransListener::UNIX_STREAM);
    if (unix_l.openUnix(string(path.c_str())) < 0 || unix_l.start() < 0) {
        fprintf(stderr, "cannot listen on %s\n", path.c_str());
        return 1;
    }
    MachineQueue tq(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    MachineQueue uq(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(path.c_str()), 0);

    // One order at a time, each on a connection of its own (the queue keeps none), and on the
    // connection the queue keeps open between its orders.
    const int keep = MachineQueue::keep_idle_ms;
    // keep_idle_ms is shared by both queues, so it is set for one run and put back afterwards; the
    // batched runs use the value the program started with.
    auto one_at_a_time = [&](MachineQueue &q, bool kept) {
        MachineQueue::keep_idle_ms = kept ? keep : 0;
        double r = round_trips(q, n);
        MachineQueue::keep_idle_ms = keep;
        return r;
    };
    double tcp_auth = 0, tcp_auth_k = 0, tcp_auth_b = 0;
    // The setting is static, not tied to one queue or listener. It changes only between runs, when
    // each order sent has been waited for.
    AuthSettings::setEnabled(true);
    if (have_munge) {
        tcp_auth = one_at_a_time(tq, false);
        tcp_auth_k = one_at_a_time(tq, true);
        tcp_auth_b = batched(tq, n);
    }
    double unix_rt = one_at_a_time(uq, false), unix_b = batched(uq, n);
    AuthSettings::setEnabled(false);
    double tcp_open = one_at_a_time(tq, false), tcp_open_k = one_at_a_time(tq, true),
           tcp_open_b = batched(tq, n);
    AuthSettings::setEnabled(true);

    printf("Round trips of a small transaction (%d each), per second:\n", n);
    printf("  %-28s %14s %14s %14s\n", "", "TCP + credential", "Unix socket", "TCP, no auth");
    if (have_munge)
        printf("  %-28s %14.0f %14.0f %14.0f\n", "one connection per order", tcp_auth, unix_rt, tcp_open);
    else
        printf("  %-28s %14s %14.0f %14.0f   (%s)\n", "one connection per order", "-", unix_rt, tcp_open,
               why.c_str());
    printf("  %-28s %14.0f %14s %14.0f\n", "one at a time, kept open", tcp_auth_k, "-", tcp_open_k);
    printf("  %-28s %14.0f %14.0f %14.0f\n", "orders sharing a connection", tcp_auth_b, unix_b, tcp_open_b);

    job_stream(argc > 2 ? atoi(argv[2]) : 2000);
    tq.stop();
    uq.stop();
    tcp.stop();
    unix_l.stop();
    // rmdir removes only an empty directory, so it comes after the Unix listener, whose socket
    // lies in it, has stopped.
    rmdir(dir);
    return 0;
}
