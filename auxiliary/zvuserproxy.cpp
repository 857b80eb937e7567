// zvuserproxy: the job queue daemon's hands on a job owner's files.
#include "userproxy/ZvUserProxy.h"

int main(int argc, char **argv) {
    ZvUserProxy *proxy = new ZvUserProxy();
    // startThreads ends the process; this is reached only when the start-up itself failed.
    return proxy->main(argc, argv) == 0 ? 0 : 1;
}
