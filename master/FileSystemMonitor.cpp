#include "master/FileSystemMonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/dprintf.h"

namespace {
const unsigned int kReiserMagic = 0x52654973;
}

FileSystemMonitor::FileSystemMonitor(const string &dir, Kind kind) : kind_(kind) {
    dirs.push_back(dir);
    memset(&fsStat, 0, sizeof fsStat);
    statfs(dir.c_str(), &fsStat);
}

FileSystemMonitor::~FileSystemMonitor() {
    for (Threshhold *t : thresholds) delete t;
}

void FileSystemMonitor::addDir(const string &dir) {
    for (const string &d : dirs)
        if (d == dir) return;
    dirs.push_back(dir);
}

int FileSystemMonitor::refresh() { return statfs(dirs[0].c_str(), &fsStat) == 0 ? 1 : 0; }

unsigned int FileSystemMonitor::fsid(int i) const {
    unsigned int w[2];
    memcpy(w, &fsStat.f_fsid, sizeof w);
    return w[i & 1];
}

long long FileSystemSizeMonitor::measure() const {
    unsigned long long b = static_cast<unsigned long long>(fsStat.f_bfree) * fsStat.f_bsize;
    return b > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<long long>(b);
}

long long FileSystemInodeMonitor::measure() const {
    unsigned long long n = static_cast<unsigned long long>(fsStat.f_ffree);
    return n > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<long long>(n);
}

void FileSystemMonitor::check() {
    const char *who = "virtual void FileSystemMonitor::check()";
    if (!refresh()) {
        dprintfx(D_ALWAYS, 0, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n",
                 who, dirs[0].c_str(), strerror(errno));
        return;
    }
    if (description.empty()) {
        char id[64];
        snprintf(id, sizeof id, "%x %x", fsid(0), fsid(1));
        description = string("Filesystem ID = ") + id + "\nDirectory(ies) =";
        for (size_t i = 0; i < dirs.size(); i++) description += (i ? ", " : "") + dirs[i];
    }
    long long v = measure();
    if (kind_ == SIZE)
        dprintfx(D_FULLDEBUG, 0, "%s: FileSystemMonitor for %s is %s bytes\n", who, description.c_str(),
                 Threshhold::scaled(v, "B").c_str());
    else
        dprintfx(D_FULLDEBUG, 0, "%s: FileSystemMonitor for %s is %s\n", who, description.c_str(),
                 Threshhold::scaled(v, "").c_str());
    for (Threshhold *t : thresholds) t->check(v, description);
}

FileSystemMonitor *FileSystemMonitor::create(Kind kind, const string &dir,
                                             std::vector<FileSystemMonitor *> &list) {
    const char *who =
        kind == SIZE
            ? "static FileSystemMonitor* FileSystemSizeMonitor::create(String&, UiList<FileSystemMonitor>&)"
            : "static FileSystemMonitor* FileSystemInodeMonitor::create(String&, UiList<FileSystemMonitor>&)";
    struct statfs st;
    if (statfs(dir.c_str(), &st) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: statfs failed trying to locate a %s for %s.\nError was %s\n", who,
                 kind == SIZE ? "FileSystemSizeMonitor" : "FileSystemInodeMonitor", dir.c_str(),
                 strerror(errno));
        return nullptr;
    }
    unsigned int w[2];
    memcpy(w, &st.f_fsid, sizeof w);
    if (kind == INODE && static_cast<unsigned int>(st.f_type) == kReiserMagic) {
        dprintfx(
            D_ALWAYS, 0,
            "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem which does not "
            "limit the number of inodes.\n",
            dir.c_str());
        return nullptr;
    }
    if (kind == SIZE)
        dprintfx(D_FULLDEBUG, 0, "%s: FileSystem id for %s is %x-%x\n", who, dir.c_str(), w[0], w[1]);
    else
        dprintfx(D_FULLDEBUG, 0, "%s: FileSystem id for %s is %x-%x.  Type is %x\n", who, dir.c_str(), w[0],
                 w[1], static_cast<unsigned int>(st.f_type));
    for (FileSystemMonitor *m : list)
        if (m->fsid(0) == w[0] && m->fsid(1) == w[1]) {
            m->addDir(dir);
            return m;
        }
    dprintfx(D_FULLDEBUG, 0, "%s: creating new %s\n", who,
             kind == SIZE ? "FileSystemSizeMonitor" : "FileSystemInodeMonitor");
    FileSystemMonitor *m = kind == SIZE ? static_cast<FileSystemMonitor *>(new FileSystemSizeMonitor(dir))
                                        : new FileSystemInodeMonitor(dir);
    list.push_back(m);
    return m;
}
