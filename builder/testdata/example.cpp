/*
 * A generated set of two files: content as 64-bit words in ko_res_data, one ko_resource per file
 * in ko_res with a namespace per directory, an all[] per namespace, and sort_all ordering each.
 */
#include "pch.h"


namespace ko_res_data
{
	uint64_t img_a_png[2] =
	{
		0x0a1a0a0d474e5089, 0x0000000000000000
	};

	uint64_t index_html[1] =
	{
		0x00000000000a6968
	};

}


namespace ko_res
{
namespace img
	{
		// The path pointers share one string: path_root_a + 1 drops the '/', and path_a + 4 skips
		// "img/" for the path below the top directory and for the name.
		const ko_resource img_a_png =
		{
			L"a.png",
			"/img/a.png",
			img_a_png.path_root_a + 1,
			img_a_png.path_a + 4,
			img_a_png.path_a + 4,
			HTTP_CONTENT_TYPE_IMAGE_PNG,
			TXT_ENCODING_ANSI,
			9,
			9,
			4,
			(const char * const)ko_res_data::img_a_png,
			img_a_png.data + 0,
			"Thu, 25 Dec 2025 10:00:00 GMT",
			"thu, 25 dec 2025 10:00:00 gmt",
		};


		const ko_resource * all[] =
		{
			&img::img_a_png,
		};

		const size_t all_length = ARRAYSIZE(all);
	}

	const ko_resource index_html =
	{
		L"index.html",
		"/index.html",
		index_html.path_root_a + 1,
		index_html.path_a + 0,
		index_html.path_a + 0,
		HTTP_CONTENT_TYPE_TEXT_HTML,
		TXT_ENCODING_ANSI,
		3,
		3,
		1,
		(const char * const)ko_res_data::index_html,
		index_html.data + 0,
		"Thu, 25 Dec 2025 10:00:00 GMT",
		"thu, 25 dec 2025 10:00:00 gmt",
	};


	const ko_resource * all[] =
	{
		&index_html,
	};

	const size_t all_length = ARRAYSIZE(all);

	void sort_all()
	{
		qsort(all, all_length, sizeof(*all), ko_res_compare);
		qsort(img::all, img::all_length, sizeof(*img::all), ko_res_compare);
	}
}


