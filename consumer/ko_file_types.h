#pragma once

// The types that a set gives its files, by their names and bytes: the
// generator writes them into the table, and a set served from its directory
// (consumer/ko_live_assets.h) gives the same at run time. The extension table
// maps a lower-case file extension to a content type (the enumeration is in
// consumer/http_content_type.h). Every table has one final entry ("" or 0)
// that its length leaves out.

#include "consumer/http_content_type.h"
#include "consumer/ko_utf8.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

// Sorted by strcmp, without duplicates: the lookup is a binary search.
// "ram," is stored with its comma.
inline constexpr size_t FILE_EXT_LENGTH = 190;
inline constexpr size_t FILE_EXT_MAP_LENGTH = 190;
inline constexpr const char* FILE_EXT_ARR[FILE_EXT_LENGTH + 1] = {
	"001", "7z", "aac", "ai", "aif", "aifc", "aiff", "ani", "apng", "application", // 0
	"asf", "asm", "asp", "asr", "asx", "au", "avi", "avif", "avifs", "avs", // 10
	"bat", "bin", "bmp", "book", "bz", "bz2", "c", "c++", "cab", "calx", // 20
	"cat", "cc", "cer", "chat", "chm", "class", "cmd", "com", "conf", "config", // 30
	"cpp", "crl", "crt", "csh", "css", "csv", "cur", "def", "deploy", "der", // 40
	"dib", "dll", "doc", "docx", "dot", "dsp", "dtd", "dump", "eml", "eps", // 50
	"epub", "exe", "f", "f77", "f90", "fla", "flv", "gif", "gtar", "gz", // 60
	"h", "heic", "heics", "heif", "heifs", "hh", "hlp", "hta", "htm", "html", // 70
	"ico", "ima", "img", "indd", "inf", "ini", "iso", "jar", "java", "jpe", // 80
	"jpeg", "jpg", "js", "json", "jsx", "lnk", "log", "m", "m1v", "m2ts", // 90
	"m3u", "m4a", "m4r", "m4v", "manifest", "map", "md", "mht", "mhtml", "mid", // 100
	"midi", "mjs", "mkv", "mov", "movie", "mp2", "mp3", "mp4", "mp4v", "mpa", // 110
	"mpe", "mpeg", "mpg", "mpv2", "msi", "nsc", "nws", "o", "oga", "ogg", // 120
	"ogm", "ogv", "one", "otf", "p", "pas", "pdf", "pem", "png", "pnz", // 130
	"pps", "ppsx", "ppt", "pptx", "ps", "psd", "py", "ra", "ram,", "rar", // 140
	"raw", "rc", "rm", "rmi", "rtf", "rv", "sh", "snd", "spx", "svg", // 150
	"svgz", "swf", "talk", "tar", "tcl", "tex", "tgz", "tiff", "ts", "ttf", // 160
	"txt", "url", "vbs", "vml", "vsd", "vsx", "wasm", "wav", "webm", "webmanifest", // 170
	"webp", "wma", "wmv", "woff", "woff2", "wri", "xls", "xml", "z", "zip", // 180
	"",
};

// The content type of the extension at the same index of FILE_EXT_ARR.
inline constexpr HTTP_CONTENT_TYPE FILE_EXT_MAP_ARR[FILE_EXT_MAP_LENGTH + 1] = {
	HTTP_CONTENT_TYPE_APPLICATION_X_7Z_COMPRESSED, // 0 001
	HTTP_CONTENT_TYPE_APPLICATION_X_7Z_COMPRESSED, // 1 7z
	HTTP_CONTENT_TYPE_AUDIO_AAC, // 2 aac
	HTTP_CONTENT_TYPE_APPLICATION_POSTSCRIPT, // 3 ai
	HTTP_CONTENT_TYPE_AUDIO_X_AIFF, // 4 aif
	HTTP_CONTENT_TYPE_AUDIO_AIFF, // 5 aifc
	HTTP_CONTENT_TYPE_AUDIO_AIFF, // 6 aiff
	HTTP_CONTENT_TYPE_APPLICATION_X_NAVI_ANIMATION, // 7 ani
	HTTP_CONTENT_TYPE_IMAGE_APNG, // 8 apng
	HTTP_CONTENT_TYPE_APPLICATION_X_MS_APPLICATION, // 9 application
	HTTP_CONTENT_TYPE_VIDEO_X_MS_ASF, // 10 asf
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 11 asm
	HTTP_CONTENT_TYPE_TEXT_ASP, // 12 asp
	HTTP_CONTENT_TYPE_VIDEO_X_MS_ASF, // 13 asr
	HTTP_CONTENT_TYPE_VIDEO_X_MS_ASF, // 14 asx
	HTTP_CONTENT_TYPE_AUDIO_BASIC, // 15 au
	HTTP_CONTENT_TYPE_VIDEO_AVI, // 16 avi
	HTTP_CONTENT_TYPE_IMAGE_AVIF, // 17 avif
	HTTP_CONTENT_TYPE_IMAGE_AVIFS, // 18 avifs
	HTTP_CONTENT_TYPE_VIDEO_AVS_VIDEO, // 19 avs
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 20 bat
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 21 bin
	HTTP_CONTENT_TYPE_IMAGE_BMP, // 22 bmp
	HTTP_CONTENT_TYPE_APPLICATION_BOOK, // 23 book
	HTTP_CONTENT_TYPE_APPLICATION_X_BZIP, // 24 bz
	HTTP_CONTENT_TYPE_APPLICATION_X_BZIP2, // 25 bz2
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 26 c
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 27 c++
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_CAB_COMPRESSED, // 28 cab
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_OFFICE_CALX, // 29 calx
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_PKI_SECCAT, // 30 cat
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 31 cc
	HTTP_CONTENT_TYPE_APPLICATION_X_X509_CA_CERT, // 32 cer
	HTTP_CONTENT_TYPE_APPLICATION_X_CHAT, // 33 chat
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 34 chm
	HTTP_CONTENT_TYPE_APPLICATION_X_JAVA_APPLET, // 35 class
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 36 cmd
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 37 com
	HTTP_CONTENT_TYPE_TEXT_XML, // 38 conf
	HTTP_CONTENT_TYPE_TEXT_XML, // 39 config
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 40 cpp
	HTTP_CONTENT_TYPE_APPLICATION_PKIX_CRL, // 41 crl
	HTTP_CONTENT_TYPE_APPLICATION_X_X509_CA_CERT, // 42 crt
	HTTP_CONTENT_TYPE_APPLICATION_X_CSH, // 43 csh
	HTTP_CONTENT_TYPE_TEXT_CSS, // 44 css
	HTTP_CONTENT_TYPE_TEXT_CSV, // 45 csv
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 46 cur
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 47 def
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 48 deploy
	HTTP_CONTENT_TYPE_APPLICATION_X_X509_CA_CERT, // 49 der
	HTTP_CONTENT_TYPE_IMAGE_BMP, // 50 dib
	HTTP_CONTENT_TYPE_APPLICATION_X_MSDOWNLOAD, // 51 dll
	HTTP_CONTENT_TYPE_APPLICATION_MS_WORD, // 52 doc
	HTTP_CONTENT_TYPE_APPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_WORDPROCESSINGML_DOCUMENT, // 53 docx
	HTTP_CONTENT_TYPE_APPLICATION_MS_WORD, // 54 dot
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 55 dsp
	HTTP_CONTENT_TYPE_TEXT_XML, // 56 dtd
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 57 dump
	HTTP_CONTENT_TYPE_MESSAGE_RFC822, // 58 eml
	HTTP_CONTENT_TYPE_APPLICATION_POSTSCRIPT, // 59 eps
	HTTP_CONTENT_TYPE_APPLICATION_EPUB_ZIP, // 60 epub
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 61 exe
	HTTP_CONTENT_TYPE_TEXT_X_FORTRAN, // 62 f
	HTTP_CONTENT_TYPE_TEXT_X_FORTRAN, // 63 f77
	HTTP_CONTENT_TYPE_TEXT_X_FORTRAN, // 64 f90
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 65 fla
	HTTP_CONTENT_TYPE_VIDEO_X_FLV, // 66 flv
	HTTP_CONTENT_TYPE_IMAGE_GIF, // 67 gif
	HTTP_CONTENT_TYPE_APPLICATION_X_GTAR, // 68 gtar
	HTTP_CONTENT_TYPE_APPLICATION_X_GZIP, // 69 gz
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 70 h
	HTTP_CONTENT_TYPE_IMAGE_HEIC, // 71 heic
	HTTP_CONTENT_TYPE_IMAGE_HEICS, // 72 heics
	HTTP_CONTENT_TYPE_IMAGE_HEIF, // 73 heif
	HTTP_CONTENT_TYPE_IMAGE_HEIFS, // 74 heifs
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 75 hh
	HTTP_CONTENT_TYPE_APPLICATION_WINHLP, // 76 hlp
	HTTP_CONTENT_TYPE_APPLICATION_HTA, // 77 hta
	HTTP_CONTENT_TYPE_TEXT_HTML, // 78 htm
	HTTP_CONTENT_TYPE_TEXT_HTML, // 79 html
	HTTP_CONTENT_TYPE_IMAGE_X_ICON, // 80 ico
	HTTP_CONTENT_TYPE_APPLICATION_X_IMA, // 81 ima
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 82 img
	HTTP_CONTENT_TYPE_APPLICATION_X_INDESIGN, // 83 indd
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 84 inf
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 85 ini
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 86 iso
	HTTP_CONTENT_TYPE_APPLICATION_JAVA_ARCHIVE, // 87 jar
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 88 java
	HTTP_CONTENT_TYPE_IMAGE_JPEG, // 89 jpe
	HTTP_CONTENT_TYPE_IMAGE_JPEG, // 90 jpeg
	HTTP_CONTENT_TYPE_IMAGE_JPEG, // 91 jpg
	HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT, // 92 js
	HTTP_CONTENT_TYPE_APPLICATION_JSON, // 93 json
	HTTP_CONTENT_TYPE_TEXT_JSCRIPT, // 94 jsx
	HTTP_CONTENT_TYPE_APPLICATION_X_MS_SHORTCUT, // 95 lnk
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 96 log
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 97 m
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 98 m1v
	HTTP_CONTENT_TYPE_VIDEO_VND_DLNA_MPEG_TTS, // 99 m2ts
	HTTP_CONTENT_TYPE_AUDIO_X_MPEGURL, // 100 m3u
	HTTP_CONTENT_TYPE_AUDIO_MP4, // 101 m4a
	HTTP_CONTENT_TYPE_AUDIO_X_M4R, // 102 m4r
	HTTP_CONTENT_TYPE_VIDEO_MP4, // 103 m4v
	HTTP_CONTENT_TYPE_TEXT_XML, // 104 manifest
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 105 map
	HTTP_CONTENT_TYPE_TEXT_MARKDOWN, // 106 md
	HTTP_CONTENT_TYPE_MESSAGE_RFC822, // 107 mht
	HTTP_CONTENT_TYPE_MESSAGE_RFC822, // 108 mhtml
	HTTP_CONTENT_TYPE_AUDIO_MID, // 109 mid
	HTTP_CONTENT_TYPE_AUDIO_MID, // 110 midi
	HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT, // 111 mjs
	HTTP_CONTENT_TYPE_VIDEO_X_MATROSKA, // 112 mkv
	HTTP_CONTENT_TYPE_VIDEO_QUICKTIME, // 113 mov
	HTTP_CONTENT_TYPE_VIDEO_X_SGI_MOVIE, // 114 movie
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 115 mp2
	HTTP_CONTENT_TYPE_AUDIO_MPEG, // 116 mp3
	HTTP_CONTENT_TYPE_VIDEO_MP4, // 117 mp4
	HTTP_CONTENT_TYPE_VIDEO_MP4, // 118 mp4v
	HTTP_CONTENT_TYPE_AUDIO_MPEG, // 119 mpa
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 120 mpe
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 121 mpeg
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 122 mpg
	HTTP_CONTENT_TYPE_VIDEO_MPEG, // 123 mpv2
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 124 msi
	HTTP_CONTENT_TYPE_VIDEO_X_MS_ASF, // 125 nsc
	HTTP_CONTENT_TYPE_MESSAGE_RFC822, // 126 nws
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 127 o
	HTTP_CONTENT_TYPE_AUDIO_OGG, // 128 oga
	HTTP_CONTENT_TYPE_AUDIO_OGG, // 129 ogg
	HTTP_CONTENT_TYPE_VIDEO_OGG, // 130 ogm
	HTTP_CONTENT_TYPE_VIDEO_OGG, // 131 ogv
	HTTP_CONTENT_TYPE_APPLICATION_ONENOTE, // 132 one
	HTTP_CONTENT_TYPE_FONT_OTF, // 133 otf
	HTTP_CONTENT_TYPE_TEXT_PASCAL, // 134 p
	HTTP_CONTENT_TYPE_TEXT_PASCAL, // 135 pas
	HTTP_CONTENT_TYPE_APPLICATION_PDF, // 136 pdf
	HTTP_CONTENT_TYPE_APPLICATION_X_PEM_FILE, // 137 pem
	HTTP_CONTENT_TYPE_IMAGE_PNG, // 138 png
	HTTP_CONTENT_TYPE_IMAGE_PNG, // 139 pnz
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_POWERPOINT, // 140 pps
	HTTP_CONTENT_TYPE_APPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_PRESENTATIONML_SLIDESHOW, // 141 ppsx
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_POWERPOINT, // 142 ppt
	HTTP_CONTENT_TYPE_APPLICATION_VND_OPENXMLFORMATS_OFFICEDOCUMENT_PRESENTATIONML_PRESENTATION, // 143 pptx
	HTTP_CONTENT_TYPE_APPLICATION_POSTSCRIPT, // 144 ps
	HTTP_CONTENT_TYPE_IMAGE_PSD, // 145 psd
	HTTP_CONTENT_TYPE_TEXT_X_SCRIPT_PYTHON, // 146 py
	HTTP_CONTENT_TYPE_AUDIO_VND_RN_REALAUDIO, // 147 ra
	HTTP_CONTENT_TYPE_AUDIO_VND_RN_REALAUDIO, // 148 ram,
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 149 rar
	HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, // 150 raw
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 151 rc
	HTTP_CONTENT_TYPE_APPLICATION_VND_RN_REALMEDIA, // 152 rm
	HTTP_CONTENT_TYPE_AUDIO_MID, // 153 rmi
	HTTP_CONTENT_TYPE_APPLICATION_RTF, // 154 rtf
	HTTP_CONTENT_TYPE_VIDEO_VND_RN_REALVIDEO, // 155 rv
	HTTP_CONTENT_TYPE_APPLICATION_X_SH, // 156 sh
	HTTP_CONTENT_TYPE_AUDIO_BASIC, // 157 snd
	HTTP_CONTENT_TYPE_AUDIO_OGG, // 158 spx
	HTTP_CONTENT_TYPE_IMAGE_SVG_XML, // 159 svg
	HTTP_CONTENT_TYPE_IMAGE_SVG_XML, // 160 svgz
	HTTP_CONTENT_TYPE_APPLICATION_X_SHOCKWAVE_FLASH, // 161 swf
	HTTP_CONTENT_TYPE_TEXT_X_SPEECH, // 162 talk
	HTTP_CONTENT_TYPE_APPLICATION_X_TAR, // 163 tar
	HTTP_CONTENT_TYPE_APPLICATION_X_TCL, // 164 tcl
	HTTP_CONTENT_TYPE_APPLICATION_X_TEX, // 165 tex
	HTTP_CONTENT_TYPE_APPLICATION_X_COMPRESSED, // 166 tgz
	HTTP_CONTENT_TYPE_IMAGE_TIFF, // 167 tiff
	HTTP_CONTENT_TYPE_VIDEO_VND_DLNA_MPEG_TTS, // 168 ts
	HTTP_CONTENT_TYPE_FONT_TTF, // 169 ttf
	HTTP_CONTENT_TYPE_TEXT_PLAIN, // 170 txt
	HTTP_CONTENT_TYPE_TEXT_X_URL, // 171 url
	HTTP_CONTENT_TYPE_TEXT_VBSCRIPT, // 172 vbs
	HTTP_CONTENT_TYPE_TEXT_XML, // 173 vml
	HTTP_CONTENT_TYPE_APPLICATION_VND_VISIO, // 174 vsd
	HTTP_CONTENT_TYPE_APPLICATION_VND_VISIO, // 175 vsx
	HTTP_CONTENT_TYPE_APPLICATION_WASM, // 176 wasm
	HTTP_CONTENT_TYPE_AUDIO_WAV, // 177 wav
	HTTP_CONTENT_TYPE_VIDEO_WEBM, // 178 webm
	HTTP_CONTENT_TYPE_APPLICATION_MANIFEST_JSON, // 179 webmanifest
	HTTP_CONTENT_TYPE_IMAGE_WEBP, // 180 webp
	HTTP_CONTENT_TYPE_AUDIO_X_MS_WMA, // 181 wma
	HTTP_CONTENT_TYPE_VIDEO_X_MS_WMV, // 182 wmv
	HTTP_CONTENT_TYPE_FONT_WOFF, // 183 woff
	HTTP_CONTENT_TYPE_FONT_WOFF2, // 184 woff2
	HTTP_CONTENT_TYPE_APPLICATION_X_MSWRITE, // 185 wri
	HTTP_CONTENT_TYPE_APPLICATION_VND_MS_EXCEL, // 186 xls
	HTTP_CONTENT_TYPE_TEXT_XML, // 187 xml
	HTTP_CONTENT_TYPE_APPLICATION_X_COMPRESS, // 188 z
	HTTP_CONTENT_TYPE_APPLICATION_X_ZIP_COMPRESSED, // 189 zip
	HTTP_CONTENT_TYPE(0),
};

// The content type of a lower-case extension (without the dot);
// HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM for one the table does not hold.
inline HTTP_CONTENT_TYPE get_http_content_type(const char* extension)
{
	size_t first = 0, length = FILE_EXT_LENGTH;
	while (length > 0) {
		size_t half = length / 2;
		int order = strcmp(extension, FILE_EXT_ARR[first + half]);
		if (order == 0)
			return FILE_EXT_MAP_ARR[first + half];
		if (order < 0) {
			length = half;
		} else {
			first += half + 1;
			length -= half + 1;
		}
	}
	return HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM;
}

// The type that the set's table gives a file of `extension` (in any case)
// whose record has `type`: a source map (.map) is JSON and a CommonJS module
// (.cjs) JavaScript, as browsers and their tools take them.
inline HTTP_CONTENT_TYPE web_content_type(HTTP_CONTENT_TYPE type, const char* extension)
{
	if (strcasecmp(extension, "map") == 0)
		return HTTP_CONTENT_TYPE_APPLICATION_JSON;
	if (strcasecmp(extension, "cjs") == 0)
		return HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT;
	return type;
}

// Whether a browser reads a file of `type` as text (text/*, JavaScript,
// JSON, SVG, XML, manifests): the table says "; charset=utf-8" of such a file
// whose bytes are UTF-8.
inline bool takes_charset(HTTP_CONTENT_TYPE type)
{
	switch (type) {
	case HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT:
	case HTTP_CONTENT_TYPE_APPLICATION_JSON:
	case HTTP_CONTENT_TYPE_APPLICATION_MANIFEST_JSON:
	case HTTP_CONTENT_TYPE_IMAGE_SVG_XML:
		return true;
	default:
		return strncmp(HTTP_CONTENT_TYPE_ARR[type], "text/", 5) == 0;
	}
}

// The content type that the latest of `overrides` ("ext=type", the extension
// in any case, with or without its '.') naming the extension of `file_name`
// gives it; null when none does.
inline const char* content_type_override(const char* const* overrides, size_t count, const char* file_name)
{
	const char* dot = strrchr(file_name, '.');
	if (!dot)
		return nullptr;
	for (size_t i = count; i-- > 0;) {
		const char* entry = overrides[i] + (overrides[i][0] == '.' ? 1 : 0);
		const char* equals = strchr(entry, '=');
		size_t length = size_t(equals - entry);
		if (strlen(dot + 1) == length && strncasecmp(dot + 1, entry, length) == 0)
			return equals + 1;
	}
	return nullptr;
}
