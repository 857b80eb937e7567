/*
 * Encodes records into growable memory under another stream's settings, then puts the bytes on a
 * stream in one piece. settingsFrom copies the settings, and writeTo leaves the buffer empty
 * whatever the outcome.
 */
#include "stream/MemoryEncoder.h"

MemoryEncoder::MemoryEncoder(const NetRecordStream &out) : ZvStream(NetRecordStream::growable) {
    settingsFrom(out);
}

void MemoryEncoder::settingsFrom(const NetRecordStream &out) {
    setRouteFlag(out.routeFlag());
    listMode = out.listMode;
    listLocateSetting = out.listLocateSetting;
    listOwnsSetting = out.listOwnsSetting;
    mergeWord = out.mergeWord;
    setPeerVersion(out.peerVersion());
    setUserName(out.userName());
    setPeerIds(out.uid(), out.gid());
    setPeerMachine(out.peerMachine());
    setAdministrator(out.isZelvaneAdministrator());
    setIdentity(out.getIdentity());
    setAuthenticated(out.authenticated());
}

bool MemoryEncoder::writeTo(NetStream &out) {
    // A failed encode may have left part of a record, so that is dropped and the failure cleared
    // for the next one.
    if (failed()) {
        bufferReset();
        clearFailed();
        return false;
    }
    unsigned int n = bufferSize();
    bool ok = true;
    if (n) {
        ok = XDR_PUTBYTES(out.xdr(), const_cast<char *>(bufferData()), n) != 0;
        if (!ok) out.setFailed();
    }
    bufferReset();
    return ok;
}
