// Digests of the standard test messages, fed whole and in odd pieces across block edges.
#include "security/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {
struct Vector {
    std::string text;
    const char *digest;
};
}  // namespace

TEST(Sha256Test, KnownDigests) {
    // The third message is 56 bytes long: its padding needs at least 9 more, so 65 bytes spill
    // into a second block.
    const Vector cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector &v : cases) {
        EXPECT_EQ(Sha256::hex(v.text.data(), v.text.size()), v.digest) << v.text.size();
        Sha256 pieces;
        // 64 is no multiple of 7, so a piece can straddle a block edge: the tenth covers bytes 63
        // to 69. The empty message makes no update at all, and the million bytes end in a piece of
        // 1.
        for (size_t i = 0; i < v.text.size(); i += 7)
            pieces.update(v.text.data() + i, std::min<size_t>(7, v.text.size() - i));
        EXPECT_EQ(pieces.hexDigest(), v.digest) << v.text.size();
    }
}
