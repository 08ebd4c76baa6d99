// Byte-order swaps: a 2-, 4- or 8-byte value replaced in place by the same
// bytes in reverse order, for reading or writing data of the other
// endianness. The bytes are reached through unsigned char, so the value
// needs no particular alignment.
#include "vesk_lib.h"

#include <algorithm>

namespace vesk {
namespace {

void reverse_bytes(void *p, int size) {
    if (!p) return;
    auto *bytes = static_cast<unsigned char *>(p);
    std::reverse(bytes, bytes + size);
}

}  // namespace

void endian_swap2(void *p) { reverse_bytes(p, 2); }
void endian_swap4(void *p) { reverse_bytes(p, 4); }
void endian_swap8(void *p) { reverse_bytes(p, 8); }

}  // namespace vesk
