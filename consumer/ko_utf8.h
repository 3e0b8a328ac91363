#pragma once

// UTF-8 as Unicode defines it well-formed, for the generator's library and
// for a set served from its directory, which says "; charset=utf-8" of the
// same files as the generator.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The length (2 to 4) of the well-formed sequences that begin with the byte
// `lead` (not ASCII), with the range [*low, *high] that their second byte must
// lie in (the others lie in 80-BF); 0 when no sequence begins with it.
inline size_t utf8_lead_length(unsigned char lead, unsigned char* low, unsigned char* high)
{
	// The range of the second byte narrows for E0, ED, F0 and F4, which
	// would otherwise begin overlong forms, surrogates or values past 10FFFF.
	*low = 0x80;
	*high = 0xBF;
	if (lead >= 0xC2 && lead <= 0xDF)
		return 2;
	if (lead >= 0xE0 && lead <= 0xEF) {
		*low = lead == 0xE0 ? 0xA0 : 0x80;
		*high = lead == 0xED ? 0x9F : 0xBF;
		return 3;
	}
	if (lead >= 0xF0 && lead <= 0xF4) {
		*low = lead == 0xF0 ? 0x90 : 0x80;
		*high = lead == 0xF4 ? 0x8F : 0xBF;
		return 4;
	}
	return 0;
}

// Whether bytes handed over in pieces of any size are well-formed UTF-8 as
// a whole: no stray continuation byte, overlong form, surrogate or code point
// past U+10FFFF, and no sequence cut short at the end.
class utf8_check {
public:
	void add(const unsigned char* bytes, size_t length)
	{
		for (size_t i = 0; i < length && !failed; ++i) {
			unsigned char byte = bytes[i];
			if (pending) {
				failed = byte < low || byte > high;
				low = 0x80;
				high = 0xBF;
				--pending;
				continue;
			}
			if (byte < 0x80) {
				// Runs of ASCII, eight bytes at a time.
				while (i + 8 < length) {
					uint64_t word;
					memcpy(&word, bytes + i + 1, 8);
					if (word & 0x8080808080808080)
						break;
					i += 8;
				}
				continue;
			}
			// The lead byte tells how many continuation bytes follow and the
			// range of the first.
			size_t sequence = utf8_lead_length(byte, &low, &high);
			failed = sequence == 0;
			pending = sequence == 0 ? 0 : unsigned(sequence - 1);
		}
	}
	bool valid() const { return !failed && pending == 0; }

private:
	unsigned pending = 0;     // continuation bytes still to come
	unsigned char low = 0x80; // the range of the next continuation byte
	unsigned char high = 0xBF;
	bool failed = false;
};
