// Writes the binary seeds of the fuzz corpus: one record per registered element type under the
// route words the daemons use, a history file and a job queue. Run by hand after the model's
// stream forms change: zv_fuzz_seeds <fuzz/corpus>.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/TransAction.h"
#include "fwork/TransStream.h"
#include "jcf/JcfParser.h"
#include "jcf/JcfReader.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "store/HistoryWriter.h"
#include "store/JobQueue.h"
#include "store/ReservationQueue.h"

namespace fs = std::filesystem;

namespace {

// Truncation lets a second run replace an old seed whole, with no tail of a longer one left
// behind. The parent directory must already exist, since the stream does not make it.
void put(const fs::path &p, const std::string &bytes) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Routes one element into a growing buffer and returns the bytes, or an empty string when the
// header or the element cannot be written under this route word. With header set, the transaction
// header goes in front, as the record and stream seeds need; history records are made without it.
std::string encode(Element *e, unsigned int word, bool header) {
    ZvStream s(ZvStream::growable);
    s.encode();
    if (header && !TransStream::writeHeader(s, word, ZV_PROTOCOL_VERSION)) return std::string();
    s.setRouteFlag(word);
    // A const pointer cannot bind to a non-const Element *&, the form the reading side passes to
    // have an element filled in.
    Element *const ce = e;
    if (!s.route(ce) || s.failed()) return std::string();
    return std::string(s.bufferData(), s.bufferSize());
}

// Builds a job whose number and queue key are the same, with steps numbered from 0: makeJob(12, 3)
// gives job 12 with step0, step1 and step2. The reference taken here belongs to the caller, who
// gives it back with rel_ref.
Job *makeJob(int key, int steps) {
    Job *j = Job::allocate();
    j->get_ref(nullptr);
    j->name = "job.name";
    j->job_no = key;
    j->jobqueue_key = key;
    j->schedd_host = "node1";
    for (int i = 0; i < steps; i++) {
        Step *s = Step::allocate();
        s->name = string::format("step%d", i);
        s->step_no = i;
        j->addStep(s);
    }
    return j;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    fs::path top = argv[1];
    // The jcf directory is input and is not made here: it must exist before the run, because
    // directory_iterator throws on a missing path.
    for (const char *d : {"record", "stream", "history", "jobqueue"}) fs::create_directories(top / d);

    struct Word {
        const char *name;
        unsigned int word;
    };
    // The order matters: words[0] is also the word for the job-steps record and for the records
    // put into the stream seed.
    const Word words[] = {
        {"client-schedd", zv_route_word(ZV_KIND_CLIENT, ZV_KIND_SCHEDD, 1)},
        {"schedd-negotiator", zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 1)},
        {"negotiator-startd", zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_STARTD, 1)},
    };
    int made = 0;
    std::string stream;  // a few records in record marking, as a connection carries them
    for (int t = 1; t < ZV_TYPE_MAX; t++) {
        Element *e = nullptr;
        if (t == ZV_CONTEXT_TYPE) continue;
        // Types that are contexts come from the context allocator; the others fall back to the
        // element table. A number known to neither is skipped.
        Context *c = Context::allocate_context(t);
        if (c) {
            e = c;
        } else if (Element::AllocFn fn = Element::typeAlloc(t)) {
            e = fn();
        }
        if (!e) continue;
        for (const Word &w : words) {
            // Not every type can be written under every word. An empty result means no seed file
            // and no count.
            std::string b = encode(e, w.word, true);
            if (b.empty()) continue;
            put(top / "record" / (std::to_string(t) + "-" + w.name), b);
            made++;
            // Comparing addresses picks the first word only, so each of these three types enters
            // the stream once and not once per word.
            if (&w == &words[0] &&
                (t == ZV_MACHINE_TYPE || t == ZV_CANCELPARMS_TYPE || t == ZV_QUERYPARMS_TYPE))
                stream += HistoryWriter::frame(b.data(), b.size());
        }
        zv_release_element(e);
    }

    Job *a = makeJob(12, 3);
    Job *b = makeJob(13, 1);
    std::string js = encode(a, words[0].word, true);
    put(top / "record" / "job-steps", js);
    stream += HistoryWriter::frame(js.data(), js.size());
    // mkdtemp replaces the X's in place, so this must be a writable array; from then on it holds
    // the directory's real path.
    char tmpl[] = "/tmp/zv_fuzz_seeds.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // The parser gets this directory as submit_cwd and job.cmd as the file name, so both names
    // must be there as executable files before the first parse.
    for (const char *name : {"prog", "job.cmd"}) {
        put(fs::path(tmpl) / name, "#!/bin/sh\n");
        fs::permissions(fs::path(tmpl) / name, fs::perms::owner_all);
    }
    // Jobs made from the job command file seeds carry what a user's file fills in.
    ConfigGeneration *g = new ConfigGeneration();
    // The configuration has to be installed before the loop below, which parses each job against
    // it.
    g->loadText("", zvfuzz::kAdmin, "node1");
    ZvConfig::install(g);
    std::vector<Job *> parsed;
    for (const auto &f : fs::directory_iterator(top / "jcf")) {
        FILE *in = fopen(f.path().c_str(), "r");
        if (!in) continue;
        int kind = JcfReader::typeOf(in);
        JcfReader reader;
        bool ok = reader.read(in, kind);
        fclose(in);
        JcfParser::Options o;
        o.file = "job.cmd";
        o.submit_cwd = tmpl;
        // Only jobs that parsed are counted, so numbers run 20, 21, 22 without gaps for refused
        // files. The directory order is unspecified, so a file may get another number on another
        // machine.
        o.job_no = 20 + static_cast<int>(parsed.size());
        o.schedd_host = "node1";
        o.now = 1700000000;
        JcfParser parser(o);
        Job *job = nullptr;
        // A file the reader refused is not parsed at all. Either way the run goes on with the next
        // file, so one bad seed does not stop the others.
        if (!ok || parser.parse(reader.statements(), reader.problems(), kind, &job) != JcfParser::OK) {
            for (const auto &m : parser.messages()) fprintf(stderr, "%s", m.text.c_str());
            continue;
        }
        std::string name = f.path().filename().string();
        for (const Word &w : words)
            put(top / "record" / ("jcf-" + name + "-" + w.name), encode(job, w.word, true));
        parsed.push_back(job);
    }
    {
        // The stream ends with a record that is a header alone, no element after it, and whose
        // route word is made with 0 as last argument where the records before it have 1.
        ZvStream eot(ZvStream::growable);
        eot.encode();
        TransStream::writeHeader(eot, zv_route_word(ZV_KIND_CLIENT, ZV_KIND_SCHEDD, 0), ZV_PROTOCOL_VERSION);
        stream += HistoryWriter::frame(eot.bufferData(), eot.bufferSize());
    }
    put(top / "stream" / "records-then-end", stream);

    const unsigned int hist = zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_HISTORY, 0);
    // History records carry no transaction header: the reader of the history file routes the
    // element straight from the start of each record.
    std::string ra = encode(a, hist, false), rb = encode(b, hist, false);
    std::string two = HistoryWriter::frame(ra.data(), ra.size()) + HistoryWriter::frame(rb.data(), rb.size());
    std::string many = two;
    for (Job *j : parsed) {
        std::string r = encode(j, hist, false);
        many += HistoryWriter::frame(r.data(), r.size());
    }
    put(top / "history" / "parsed-jobs", many);
    put(top / "history" / "two-jobs", two);
    // Seven bytes are cut from the end, so the first job's record stays whole and the second one
    // is torn, as after a stop in the middle of a write.
    put(top / "history" / "torn-last", two.substr(0, two.size() - 7));

    std::string q = std::string(tmpl) + "/job_queue";
    {
        // The block ends the queue's life before its record file is read back below.
        JobQueue jq(q.c_str(), O_RDWR | O_CREAT, 0600);
        jq.store(*a, 1);
        jq.store(*b, 1);
        for (Job *j : parsed) {
            // The same rule as in makeJob: a job is stored under a key equal to its number.
            j->jobqueue_key = j->job_no;
            jq.store(*j, 1);
        }
        jq.setCluster(14);
    }
    // Only the .pag file becomes a seed, because the job queue fuzzer writes the .dir header
    // itself.
    std::ifstream in(q + ".pag", std::ios::binary);
    put(top / "jobqueue" / "jobs", std::string(std::istreambuf_iterator<char>(in), {}));
    std::string rq = std::string(tmpl) + "/reservation_queue";
    {
        ReservationQueue res(rq.c_str(), O_RDWR | O_CREAT, 0600);
        Reservation *r = Reservation::allocate();
        r->get_ref(nullptr);
        r->rid = 1;
        r->reservation_id = "node1.1.r";
        r->owner = "alice";
        res.store(*r);
        r->rel_ref(nullptr);
    }
    std::ifstream rin(rq + ".pag", std::ios::binary);
    put(top / "jobqueue" / "reservations", std::string(std::istreambuf_iterator<char>(rin), {}));
    fs::remove_all(tmpl);

    // No reference was taken on the parsed jobs, so they are deleted directly, while a and b give
    // back the one makeJob took.
    for (Job *j : parsed) delete j;
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    // The count covers the files made per type and route word, not the job, stream, history or
    // queue seeds.
    printf("%d type records written\n", made);
    return 0;
}
