// A job command file (or NQS script) as a user hands it to the submit command: read into
// statements, parsed into a job against a small administration file, sent and read back.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "jcf/JcfParser.h"
#include "jcf/JcfReader.h"
#include "model/core/Context.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

namespace {

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    zvfuzz::quietLog();
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText("", zvfuzz::kAdmin, "node1");
    ZvConfig::install(g);
    // Relative executables are looked up here; a file without one runs itself.
    const uint8_t script[] = "#!/bin/sh\n";
    for (const char *name : {"/prog", "/job.cmd"}) {
        std::string path = zvfuzz::scratchDir() + name;
        zvfuzz::writeFile(path, script, sizeof script - 1);
        chmod(path.c_str(), 0755);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUp();
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f) return 0;
    int kind = JcfReader::typeOf(f);
    JcfReader reader;
    bool ok = reader.read(f, kind);
    fclose(f);
    if (!ok) return 0;
    JcfParser::Options o;
    o.file = "job.cmd";
    o.submit_cwd = zvfuzz::scratchDir().c_str();
    o.job_no = 1;
    o.schedd_host = "node1";
    o.now = 1700000000;
    JcfParser parser(o);
    Job *job = nullptr;
    if (parser.parse(reader.statements(), reader.problems(), kind, &job) != JcfParser::OK) return 0;
    // The job as the submit command sends it, and as the job queue daemon reads it.
    const unsigned int word = zv_route_word(ZV_KIND_CLIENT, ZV_KIND_SCHEDD, 1);
    ZvStream out(ZvStream::growable);
    out.encode();
    out.setRouteFlag(word);
    Element *const e = job;
    bool sent = out.route(e) && !out.failed();
    delete job;
    if (!sent) return 0;
    ZvStream in(out.bufferData(), out.bufferSize());
    in.decode();
    in.setRouteFlag(word);
    Element *got = nullptr;
    if (in.route(got)) zv_release_element(got);
    return 0;
}
