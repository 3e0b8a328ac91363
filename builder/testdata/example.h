/*
 * Declarations matching the example's records and all[] arrays, namespace by namespace.
 */
namespace ko_res
{

	namespace img
	{
		extern const ko_resource img_a_png;

		extern const ko_resource * all[];
		extern const size_t all_length;
	}

	extern const ko_resource index_html;

	extern const ko_resource * all[];
	extern const size_t all_length;
}


