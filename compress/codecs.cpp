#include "compress/codecs.h"

#include <brotli/encode.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <zlib.h>
#include <zstd.h>

namespace {

// gzip at zlib's level 9, with the largest window and memory: the file as
// `gzip -9` would write it, with no name and no time in its header.
bool gzip_compress(std::string_view input, const std::string&, std::string& output)
{
	z_stream stream = {};
	if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
		return false;
	// zlib counts in 32 bits: the input goes in, and the output comes out, in
	// pieces of at most 1 GiB.
	constexpr size_t PIECE = size_t(1) << 30;
	output.clear();
	size_t done = 0;
	int flush = Z_NO_FLUSH;
	int result = Z_OK;
	while (flush != Z_FINISH && result != Z_STREAM_ERROR) {
		size_t in = std::min(input.size() - done, PIECE);
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + done));
		stream.avail_in = uInt(in);
		done += in;
		flush = done == input.size() ? Z_FINISH : Z_NO_FLUSH;
		// Until deflate leaves room in the output, it has more to give.
		do {
			size_t start = output.size();
			size_t room = std::min<size_t>(deflateBound(&stream, uLong(in)), PIECE);
			output.resize(start + room);
			stream.next_out = reinterpret_cast<Bytef*>(output.data() + start);
			stream.avail_out = uInt(room);
			result = deflate(&stream, flush);
			output.resize(start + room - stream.avail_out);
		} while (stream.avail_out == 0 && result != Z_STREAM_ERROR);
	}
	deflateEnd(&stream);
	return result == Z_STREAM_END;
}

// brotli at quality 11, told whether the input is text or a font.
bool brotli_compress(std::string_view input, const std::string& mime, std::string& output)
{
	BrotliEncoderMode mode = mime.starts_with("font/") ? BROTLI_MODE_FONT
		: mime.starts_with("text/") || mime.find("javascript") != std::string::npos || mime.find("json") != std::string::npos
			|| mime.find("xml") != std::string::npos
		? BROTLI_MODE_TEXT
		: BROTLI_MODE_GENERIC;
	size_t size = BrotliEncoderMaxCompressedSize(input.size());
	output.resize(size ? size : input.size() + 1024);
	size = output.size();
	if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, input.size(),
	                           reinterpret_cast<const uint8_t*>(input.data()), &size,
	                           reinterpret_cast<uint8_t*>(output.data())))
		return false;
	output.resize(size);
	return true;
}

// zstd at level 19 with a window of at most 8 MiB (window log 23) and no
// long-distance matching: browsers refuse to decode a frame whose window is
// larger. The frame records the content's size; it has no checksum.
constexpr int ZSTD_LEVEL = 19;
constexpr int ZSTD_WINDOW_LOG = 23;

bool zstd_compress(std::string_view input, const std::string&, std::string& output)
{
	ZSTD_CCtx* context = ZSTD_createCCtx();
	if (!context)
		return false;
	bool set = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, ZSTD_LEVEL))
		&& !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, ZSTD_WINDOW_LOG))
		&& !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 0))
		&& !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1))
		&& !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0));
	size_t size = 0;
	if (set) {
		output.resize(ZSTD_compressBound(input.size()));
		size = ZSTD_compress2(context, output.data(), output.size(), input.data(), input.size());
	}
	ZSTD_freeCCtx(context);
	if (!set || ZSTD_isError(size))
		return false;
	output.resize(size);
	return true;
}

} // namespace

std::vector<variant_codec> standard_codecs()
{
	// A new version of any library may make other bytes: the cache keeps
	// its copies apart.
	return {{"gz", gzip_compress, std::string("gzip level 9, window 15, memory 9, zlib ") + zlibVersion()},
	        {"br", brotli_compress, "brotli quality 11, window " + std::to_string(BROTLI_DEFAULT_WINDOW) + ", library "
	                                    + std::to_string(BrotliEncoderVersion())},
	        {"zst", zstd_compress, "zstd level " + std::to_string(ZSTD_LEVEL) + ", window " + std::to_string(ZSTD_WINDOW_LOG)
	                                   + ", no long-distance matching, content size, no checksum, library "
	                                   + ZSTD_versionString()}};
}
