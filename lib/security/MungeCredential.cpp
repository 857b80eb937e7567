/*
 * Makes and checks credentials through the munge library when its header is found at build time;
 * without it, encode and decode answer false with a fixed reason and available() says so. With the
 * library, a call makes its own context through make_ctx, uses it once and destroys it, so calls
 * share no state.
 */
#include "security/MungeCredential.h"

#include <cstdlib>

#if __has_include(<munge.h>)
#include <munge.h>
#define ZV_HAVE_MUNGE 1
#endif

#ifdef ZV_HAVE_MUNGE
namespace {
munge_ctx_t make_ctx(const string &socket, string &err) {
    munge_ctx_t ctx = munge_ctx_create();
    if (!ctx) {
        err = "cannot create a credential context";
        return nullptr;
    }
    // An empty socket keeps the library's default.
    if (!socket.empty() && munge_ctx_set(ctx, MUNGE_OPT_SOCKET, socket.c_str()) != EMUNGE_SUCCESS) {
        err = munge_ctx_strerror(ctx);
        munge_ctx_destroy(ctx);
        return nullptr;
    }
    return ctx;
}
}  // namespace

bool MungeCredential::available() { return true; }

bool MungeCredential::encode(const string &socket, const string &payload, string &cred, string &err) {
    munge_ctx_t ctx = make_ctx(socket, err);
    if (!ctx) return false;
    char *c = nullptr;
    munge_err_t e = munge_encode(&c, ctx, payload.c_str(), payload.length());
    bool ok = e == EMUNGE_SUCCESS && c;
    // The context's message is preferred to the general one, and is copied before the context that
    // owns it is destroyed.
    if (ok)
        cred = c;
    else
        err = munge_ctx_strerror(ctx) ? munge_ctx_strerror(ctx) : munge_strerror(e);
    free(c);
    munge_ctx_destroy(ctx);
    return ok;
}

bool MungeCredential::decode(const string &socket, const string &cred, uid_t &uid, gid_t &gid,
                             string &payload, string &err) {
    if (cred.empty()) {
        err = "no credential";
        return false;
    }
    munge_ctx_t ctx = make_ctx(socket, err);
    if (!ctx) return false;
    void *buf = nullptr;
    int len = 0;
    munge_err_t e = munge_decode(cred.c_str(), ctx, &buf, &len, &uid, &gid);
    bool ok = e == EMUNGE_SUCCESS;
    // Taken by length, so zero bytes inside the payload survive.
    if (ok)
        payload = buf ? string(static_cast<const char *>(buf), len) : string();
    else
        err = munge_ctx_strerror(ctx) ? munge_ctx_strerror(ctx) : munge_strerror(e);
    // Needed on failure too: the library can hand back a payload along with an error such as an
    // expired credential.
    free(buf);
    munge_ctx_destroy(ctx);
    return ok;
}
#else
bool MungeCredential::available() { return false; }
bool MungeCredential::encode(const string &, const string &, string &, string &err) {
    err = "built without the credential service";
    return false;
}
bool MungeCredential::decode(const string &, const string &, uid_t &, gid_t &, string &, string &err) {
    err = "built without the credential service";
    return false;
}
#endif
