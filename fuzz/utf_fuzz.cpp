// The four UTF converters: nothing written at or past the capacity, the
// result terminated within it, exact exactly when the capacity is at least
// n + 1 (and else a prefix of whole characters), and for valid text the
// same units as a simple reference codec. Input: two capacity bytes, then
// the source bytes (taken as 8-, 16- or 32-bit units).

#include "fuzz/check.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename Out, typename In>
std::basic_string<Out> convert(size_t (*converter)(Out*, size_t, const In*), const std::basic_string<In>& source,
                               size_t capacity, size_t* result)
{
	constexpr Out CANARY = Out(0x5A);
	std::vector<Out> buffer(capacity + 4, CANARY);
	*result = converter(buffer.data(), capacity, source.c_str());
	for (size_t i = capacity; i < buffer.size(); ++i)
		check(buffer[i] == CANARY);
	if (capacity == 0) {
		check(*result == 0);
		return {};
	}
	size_t length = 0;
	while (length < capacity && buffer[length] != 0)
		++length;
	check(length < capacity);
	return std::basic_string<Out>(buffer.data(), length);
}

template <typename Out, typename In>
std::basic_string<Out> check_capacity(size_t (*converter)(Out*, size_t, const In*),
                                      const std::basic_string<In>& source, size_t capacity)
{
	size_t full_result;
	std::basic_string<Out> full = convert(converter, source, source.size() * 4 + 2, &full_result);
	check(full_result == full.size());
	size_t result;
	std::basic_string<Out> text = convert(converter, source, capacity, &result);
	if (capacity >= full.size() + 1) {
		check(result == full.size());
		check(text == full);
	} else {
		check(result == 0);
		check(full.compare(0, text.size(), text) == 0);
	}
	return full;
}

// Strictly valid UTF-8 without a zero byte, decoded by the textbook rules.
std::optional<std::u32string> decode_valid(const std::string& bytes)
{
	std::u32string points;
	for (size_t i = 0; i < bytes.size();) {
		unsigned char lead = static_cast<unsigned char>(bytes[i]);
		size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
			: lead >= 0xF0 && lead < 0xF5                                                              ? 4
			                                                                                           : 0;
		if (length == 0 || lead == 0 || i + length > bytes.size())
			return std::nullopt;
		char32_t c = length == 1 ? lead : lead & (0x7F >> length);
		for (size_t k = 1; k < length; ++k) {
			unsigned char next = static_cast<unsigned char>(bytes[i + k]);
			if ((next & 0xC0) != 0x80)
				return std::nullopt;
			c = c << 6 | (next & 0x3F);
		}
		static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
		if (c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			return std::nullopt;
		points += c;
		i += length;
	}
	return points;
}

std::u16string utf16_of(const std::u32string& points)
{
	std::u16string units;
	for (char32_t c : points) {
		if (c < 0x10000) {
			units += char16_t(c);
		} else {
			units += char16_t(0xD800 + ((c - 0x10000) >> 10));
			units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
		}
	}
	return units;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	size_t capacity = size_t(data[0]) % 64;
	unsigned which = data[1] % 4;
	std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
	bytes = bytes.c_str(); // the text ends at its first zero

	if (which == 0 || which == 1) {
		std::u16string units = check_capacity(char_to_uchar, bytes, capacity);
		std::wstring points = check_capacity(char_to_wchar, bytes, capacity);
		if (auto valid = decode_valid(bytes)) {
			check(points == std::wstring(valid->begin(), valid->end()));
			check(units == utf16_of(*valid));
			check(check_capacity(uchar_to_char, units, capacity) == bytes);
			check(check_capacity(wchar_to_char, points, capacity) == bytes);
		}
	} else if (which == 2) {
		std::u16string units;
		for (size_t i = 2; i + 1 < size; i += 2)
			units += char16_t(data[i] | data[i + 1] << 8);
		units = units.c_str();
		check_capacity(uchar_to_char, units, capacity);
	} else {
		std::wstring points;
		for (size_t i = 2; i + 3 < size; i += 4)
			points += wchar_t(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16
			                  | uint32_t(data[i + 3]) << 24);
		points = points.c_str();
		check_capacity(wchar_to_char, points, capacity);
	}
	return 0;
}
