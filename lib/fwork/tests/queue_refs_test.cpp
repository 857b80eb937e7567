// A queue's own reference count and the traces its construction writes: the queue's creator owns
// the one reference it starts with, and the last release stops and deletes it.
#include <gtest/gtest.h>

#include <string>

#include "TestLog.h"
#include "fwork/MachineDgramQueue.h"
#include "fwork/MachineQueue.h"
#include "fwork/MachineStreamQueue.h"
#include "log/dprintf.h"

using namespace zvtest;

TEST(QueueRefs, PathQueueTracesItsEndOfTransmissionAndItsOwnReference) {
    TestLog log(D_LOCKING);
    MachineStreamQueue *q = new MachineStreamQueue("/tmp/zv-none/_startd_sun");
    EXPECT_EQ(q->display_ref(), 1);
    EXPECT_EQ(q->kind(), MachineQueue::UNIX_QUEUE);
    EXPECT_EQ(q->socketType(), SOCKET_STREAM);
    EXPECT_EQ(log.matching("MachineQueue::MachineQueue(const char*, SocketType): Transaction reference count "
                           "incremented to 1\n")
                  .size(),
              1u);
    EXPECT_EQ(log.matching("MachineQueue::MachineQueue(const char*, SocketType): Machine Queue path "
                           "/tmp/zv-none/_startd_sun reference count incremented to 1\n")
                  .size(),
              1u);
    EXPECT_EQ(q->get_ref(nullptr), 2);
    EXPECT_EQ(q->rel_ref(nullptr), 1);
    EXPECT_EQ(q->rel_ref(nullptr), 0);  // deleted here; the sanitizer build would catch a leak
    EXPECT_EQ(
        log.matching("Machine Queue path /tmp/zv-none/_startd_sun reference count decremented to 0").size(),
        1u);
}

TEST(QueueRefs, HostQueueIsNamedByItsPort) {
    TestLog log(D_LOCKING);
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", 9605);
    EXPECT_EQ(log.matching("Machine Queue port 9605 reference count incremented to 1\n").size(), 1u);
    q->rel_ref(nullptr);
}

TEST(QueueRefs, DatagramPathQueueSendsDatagrams) {
    MachineDgramQueue q("/tmp/zv-none/dgram");
    EXPECT_EQ(q.kind(), MachineQueue::UNIX_QUEUE);
    EXPECT_EQ(q.socketType(), SOCKET_DGRAM);
    EXPECT_EQ(q.display_ref(), 1);
}
