// The ADS-B radar's built-in map data. Coordinates are city centres or
// airport reference points (four decimals at most) and coast or border
// vertices (two decimals at most), densest around Puget Sound.
#include "tovrin.adsb.radar.mapdata.h"

#include <array>
#include <iterator>

namespace QELTQuorvel {

namespace {

// Fields go by position: code, latitude, longitude, place, state, with north and east positive, so
// the longitudes here are negative. The code is text because a number would drop the leading zero
// of "07102" or "02101". Rows are not sorted (98115 stands before 98112), so a search must scan
// them or go through the table that buildRadarZipTable makes. Several codes may share a place
// name, as the Bellevue rows do; only the code serves as a key.
constexpr RadarZipRow kZipRows[] = {
    {"98022", 47.2047, -121.9907, "Enumclaw", "WA"},
    {"98002", 47.3073, -122.2285, "Auburn", "WA"},
    {"98003", 47.3223, -122.3126, "Federal Way", "WA"},
    {"98004", 47.6180, -122.2015, "Bellevue", "WA"},
    {"98005", 47.6117, -122.1687, "Bellevue", "WA"},
    {"98006", 47.5614, -122.1552, "Bellevue", "WA"},
    {"98007", 47.6137, -122.1421, "Bellevue", "WA"},
    {"98008", 47.6063, -122.1130, "Bellevue", "WA"},
    {"98033", 47.6769, -122.2060, "Kirkland", "WA"},
    {"98034", 47.7170, -122.2120, "Kirkland", "WA"},
    {"98052", 47.6740, -122.1215, "Redmond", "WA"},
    {"98053", 47.6663, -122.0290, "Redmond", "WA"},
    {"98055", 47.4646, -122.2036, "Renton", "WA"},
    {"98056", 47.5090, -122.1910, "Renton", "WA"},
    {"98057", 47.4800, -122.2170, "Renton", "WA"},
    {"98058", 47.4460, -122.1470, "Renton", "WA"},
    {"98059", 47.4950, -122.1500, "Renton", "WA"},
    {"98103", 47.6733, -122.3426, "Seattle", "WA"},
    {"98105", 47.6633, -122.3022, "Seattle", "WA"},
    {"98115", 47.6855, -122.2817, "Seattle", "WA"},
    {"98112", 47.6300, -122.2920, "Seattle", "WA"},
    {"98116", 47.5746, -122.3939, "Seattle", "WA"},
    {"98117", 47.6890, -122.3790, "Seattle", "WA"},
    {"98118", 47.5415, -122.2700, "Seattle", "WA"},
    {"98122", 47.6116, -122.3050, "Seattle", "WA"},
    {"98125", 47.7176, -122.3040, "Seattle", "WA"},
    {"98133", 47.7400, -122.3430, "Shoreline", "WA"},
    {"98144", 47.5860, -122.3000, "Seattle", "WA"},
    {"98155", 47.7550, -122.3000, "Shoreline", "WA"},
    {"98166", 47.4660, -122.3470, "Burien", "WA"},
    {"98168", 47.4880, -122.2920, "Tukwila", "WA"},
    {"98177", 47.7430, -122.3700, "Shoreline", "WA"},
    {"98178", 47.4990, -122.2460, "Tukwila", "WA"},
    {"98225", 48.7519, -122.4787, "Bellingham", "WA"},
    {"98226", 48.7900, -122.4400, "Bellingham", "WA"},
    {"98229", 48.6960, -122.4090, "Bellingham", "WA"},
    {"98264", 48.9465, -122.4521, "Lynden", "WA"},
    {"98248", 48.8465, -122.5910, "Ferndale", "WA"},
    {"98230", 48.9937, -122.7471, "Blaine", "WA"},
    {"98101", 47.6062, -122.3321, "Seattle", "WA"},
    {"98104", 47.6020, -122.3280, "Seattle", "WA"},
    {"98108", 47.5460, -122.3010, "Seattle", "WA"},
    {"98158", 47.4502, -122.3088, "SeaTac", "WA"},
    {"98188", 47.4480, -122.2730, "SeaTac", "WA"},
    {"98402", 47.2529, -122.4443, "Tacoma", "WA"},
    {"98201", 47.9790, -122.2021, "Everett", "WA"},
    {"99201", 47.6588, -117.4260, "Spokane", "WA"},
    {"97201", 45.5152, -122.6784, "Portland", "OR"},
    {"97218", 45.5898, -122.5951, "Portland Airport", "OR"},
    {"90001", 33.9425, -118.2551, "Los Angeles", "CA"},
    {"90045", 33.9416, -118.4085, "LAX Airport", "CA"},
    {"94102", 37.7793, -122.4193, "San Francisco", "CA"},
    {"94128", 37.6213, -122.3790, "SFO Airport", "CA"},
    {"92101", 32.7157, -117.1611, "San Diego", "CA"},
    {"95101", 37.3382, -121.8863, "San Jose", "CA"},
    {"92802", 33.8366, -117.9143, "Anaheim", "CA"},
    {"89101", 36.1699, -115.1398, "Las Vegas", "NV"},
    {"85001", 33.4484, -112.0740, "Phoenix", "AZ"},
    {"80201", 39.7392, -104.9903, "Denver", "CO"},
    {"84101", 40.7608, -111.8910, "Salt Lake City", "UT"},
    {"87501", 35.6870, -105.9378, "Santa Fe", "NM"},
    {"84032", 40.5070, -111.4132, "Heber City", "UT"},
    {"84078", 40.4555, -109.5287, "Vernal", "UT"},
    {"84007", 40.2891, -109.9443, "Ballard", "UT"},
    {"73301", 30.2672, -97.7431, "Austin", "TX"},
    {"77001", 29.7604, -95.3698, "Houston", "TX"},
    {"75201", 32.7767, -96.7970, "Dallas", "TX"},
    {"78201", 29.4241, -98.4936, "San Antonio", "TX"},
    {"60601", 41.8781, -87.6298, "Chicago", "IL"},
    {"48201", 42.3314, -83.0458, "Detroit", "MI"},
    {"55401", 44.9778, -93.2650, "Minneapolis", "MN"},
    {"63101", 38.6270, -90.1994, "St. Louis", "MO"},
    {"46201", 39.7684, -86.1581, "Indianapolis", "IN"},
    {"43201", 39.9612, -82.9988, "Columbus", "OH"},
    {"10001", 40.7128, -74.006, "New York", "NY"},
    {"10019", 40.7654, -73.9858, "Manhattan", "NY"},
    {"11430", 40.6413, -73.7781, "JFK Airport", "NY"},
    {"07102", 40.7357, -74.1724, "Newark", "NJ"},
    {"19101", 39.9526, -75.1652, "Philadelphia", "PA"},
    {"02101", 42.3601, -71.0589, "Boston", "MA"},
    {"20001", 38.9072, -77.0369, "Washington", "DC"},
    {"20001", 38.9072, -77.0369, "Washington", "DC"},
    {"21201", 39.2904, -76.6122, "Baltimore", "MD"},
    {"23219", 37.5407, -77.4360, "Richmond", "VA"},
    {"30301", 33.7490, -84.3880, "Atlanta", "GA"},
    {"33101", 25.7617, -80.1918, "Miami", "FL"},
    {"32801", 28.5383, -81.3792, "Orlando", "FL"},
    {"37201", 36.1627, -86.7816, "Nashville", "TN"},
    {"28201", 35.2271, -80.8431, "Charlotte", "NC"},
    {"70112", 29.9511, -90.0715, "New Orleans", "LA"},
    {"99501", 61.2181, -149.9003, "Anchorage", "AK"},
    {"96801", 21.3069, -157.8583, "Honolulu", "HI"},
};

// Fields go by position: latitude, longitude, four-letter ICAO code, display name. The codes begin
// with K in the contiguous United States, P in Alaska and Hawaii, C in Canada and MM in Mexico.
// Rows are grouped loosely by region, not sorted by code. The KSEA and KJFK points are the same as
// those of ZIP rows 98158 and 11430, so a change to one of these has to be made in both arrays to
// keep them equal.
constexpr RadarAirportMarker kAirports[] = {
    {47.4502, -122.3088, "KSEA", "Seattle-Tacoma Intl"},
    {48.7928, -122.5375, "KBLI", "Bellingham Intl"},
    {47.9063, -122.2816, "KPAE", "Paine Field (Boeing)"},
    {47.5300, -122.3020, "KBFI", "Boeing Field"},
    {47.4931, -122.2158, "KRNT", "Renton Municipal"},
    {47.1377, -122.4765, "KTCM", "McChord AFB"},
    {46.9694, -122.9025, "KOLM", "Olympia Regional"},
    {45.5887, -122.5975, "KPDX", "Portland Intl"},
    {48.5220, -123.0244, "KFHR", "Friday Harbor"},
    {48.3518, -122.6559, "KNUW", "NAS Whidbey Island"},
    {46.1180, -122.8984, "KKLS", "Kelso-Longview"},
    {47.6828, -117.3226, "KSFF", "Felts Field"},
    {33.9425, -118.4081, "KLAX", "Los Angeles Intl"},
    {37.6190, -122.3749, "KSFO", "San Francisco Intl"},
    {32.7336, -117.1897, "KSAN", "San Diego Intl"},
    {37.3626, -121.9291, "KSJC", "San Jose Intl"},
    {33.6757, -117.8682, "KSNA", "John Wayne/Orange County"},
    {33.8177, -118.1516, "KLGB", "Long Beach"},
    {34.4262, -119.8404, "KSBA", "Santa Barbara"},
    {38.6954, -121.5908, "KSMF", "Sacramento Intl"},
    {36.5870, -121.8430, "KMRY", "Monterey Regional"},
    {33.8297, -116.5067, "KPSP", "Palm Springs Intl"},
    {36.0840, -115.1537, "KLAS", "Las Vegas McCarran"},
    {36.2362, -115.0343, "KLSV", "Nellis AFB"},
    {33.4343, -112.0116, "KPHX", "Phoenix Sky Harbor"},
    {32.1161, -110.9410, "KTUS", "Tucson Intl"},
    {40.7884, -111.9778, "KSLC", "Salt Lake City Intl"},
    {39.8561, -104.6737, "KDEN", "Denver Intl"},
    {38.8058, -104.7008, "KCOS", "Colorado Springs"},
    {32.8998, -97.0403, "KDFW", "Dallas/Fort Worth"},
    {29.9902, -95.3368, "KIAH", "Houston Intercontinental"},
    {29.6454, -95.2789, "KHOU", "Houston Hobby"},
    {30.1975, -97.6664, "KAUS", "Austin-Bergstrom"},
    {29.5337, -98.4698, "KSAT", "San Antonio Intl"},
    {31.8072, -106.3776, "KELP", "El Paso Intl"},
    {41.9742, -87.9073, "KORD", "Chicago O'Hare"},
    {41.7868, -87.7522, "KMDW", "Chicago Midway"},
    {42.2162, -83.3554, "KDTW", "Detroit Metro"},
    {44.8848, -93.2223, "KMSP", "Minneapolis-St Paul"},
    {38.7487, -90.3700, "KSTL", "St. Louis Lambert"},
    {39.7173, -86.2944, "KIND", "Indianapolis Intl"},
    {39.0488, -84.6678, "KCVG", "Cincinnati/N. Kentucky"},
    {41.4117, -81.8498, "KCLE", "Cleveland Hopkins"},
    {43.1399, -89.3375, "KMSN", "Madison Dane County"},
    {42.9472, -87.8966, "KMKE", "Milwaukee Mitchell"},
    {39.2976, -94.7139, "KMCI", "Kansas City Intl"},
    {41.3032, -95.8941, "KOMA", "Omaha Eppley"},
    {40.6413, -73.7781, "KJFK", "JFK Intl"},
    {40.7769, -73.8740, "KLGA", "LaGuardia"},
    {40.6895, -74.1745, "KEWR", "Newark Liberty"},
    {42.3656, -71.0096, "KBOS", "Boston Logan"},
    {39.8744, -75.2424, "KPHL", "Philadelphia Intl"},
    {38.9531, -77.4565, "KIAD", "Washington Dulles"},
    {38.8512, -77.0402, "KDCA", "Reagan National"},
    {39.1774, -76.6684, "KBWI", "Baltimore/Washington"},
    {37.5052, -77.3197, "KRIC", "Richmond Intl"},
    {36.8946, -76.2012, "KORF", "Norfolk Intl"},
    {35.8801, -78.7880, "KRDU", "Raleigh-Durham"},
    {35.2144, -80.9473, "KCLT", "Charlotte Douglas"},
    {33.6407, -84.4277, "KATL", "Atlanta Hartsfield"},
    {25.7959, -80.2870, "KMIA", "Miami Intl"},
    {26.0742, -80.1506, "KFLL", "Fort Lauderdale"},
    {28.4312, -81.3081, "KMCO", "Orlando Intl"},
    {27.9755, -82.5332, "KTPA", "Tampa Intl"},
    {30.4941, -81.6879, "KJAX", "Jacksonville Intl"},
    {36.1263, -86.6774, "KBNA", "Nashville Intl"},
    {35.0421, -89.9792, "KMEM", "Memphis Intl"},
    {29.9934, -90.2580, "KMSY", "New Orleans Intl"},
    {32.3112, -90.0759, "KJAN", "Jackson-Medgar Evers"},
    {33.5629, -86.7535, "KBHM", "Birmingham-Shuttlesworth"},
    {47.6199, -117.5338, "KGEG", "Spokane Intl"},
    {43.5644, -116.2228, "KBOI", "Boise Air Terminal"},
    {46.9163, -114.0906, "KMSO", "Missoula Intl"},
    {45.8077, -108.5428, "KBIL", "Billings Logan"},
    {35.0402, -106.6090, "KABQ", "Albuquerque Intl"},
    {35.6171, -106.0894, "KSAF", "Santa Fe Municipal"},
    {39.4991, -119.7681, "KRNO", "Reno-Tahoe Intl"},
    {43.6073, -110.7377, "KJAC", "Jackson Hole"},
    {61.1744, -149.9964, "PANC", "Anchorage Intl"},
    {64.8151, -147.8563, "PAFA", "Fairbanks Intl"},
    {58.3550, -134.5763, "PAJN", "Juneau Intl"},
    {21.3187, -157.9225, "PHNL", "Honolulu Intl"},
    {20.8986, -156.4305, "PHOG", "Kahului/Maui"},
    {49.1939, -123.1844, "CYVR", "Vancouver Intl"},
    {49.2161, -122.7100, "CYPK", "Pitt Meadows"},
    {49.0742, -123.0075, "CZBB", "Boundary Bay"},
    {48.6469, -123.4258, "CYYJ", "Victoria Intl"},
    {51.1215, -114.0076, "CYYC", "Calgary Intl"},
    {53.3097, -113.5797, "CYEG", "Edmonton Intl"},
    {49.9100, -97.2399, "CYWG", "Winnipeg Intl"},
    {43.6777, -79.6248, "CYYZ", "Toronto Pearson"},
    {45.4706, -73.7408, "CYUL", "Montreal Trudeau"},
    {45.3225, -75.6692, "CYOW", "Ottawa Intl"},
    {19.4363, -99.0721, "MMMX", "Mexico City Intl"},
    {20.5218, -103.3112, "MMGL", "Guadalajara Intl"},
    {25.7785, -100.1069, "MMMY", "Monterrey Intl"},
    {21.0365, -86.8770, "MMUN", "Cancun Intl"},
    {32.5411, -116.9700, "MMTJ", "Tijuana Intl"},
    {22.9483, -109.9506, "MMSD", "Los Cabos Intl"},
};

// Bearings are degrees clockwise from north, eight points 360 / 8 = 45 degrees apart. North is
// written as 0, not 360, which keeps the values within [0, 360).
constexpr RadarCompassPoint kCompass[] = {
    {0, "N"}, {45, "NE"}, {90, "E"}, {135, "SE"}, {180, "S"}, {225, "SW"}, {270, "W"}, {315, "NW"},
};

// Canada - United States, west to east: 49 degrees north from the Pacific to
// the Lake of the Woods, the Rainy River, Lake Superior, the St. Marys and
// St. Clair rivers, Lake Erie, the Niagara, the St. Lawrence and Maine.
constexpr RadarGeoPoint kCanadaBorder[] = {
    {49.0, -124.7}, {49.0, -123.1}, {49.0, -118.0}, {49.0, -113.0}, {49.0, -108.0},
    {49.0, -103.0}, {49.0, -98.0},  {49.0, -95.15}, {48.6, -93.4},  {48.0, -89.6},
    {47.6, -87.0},  {46.5, -84.4},  {45.4, -82.5},  {43.0, -82.4},  {42.3, -83.1},
    {42.0, -80.5},  {43.2, -79.05}, {45.0, -74.7},  {45.0, -71.5},  {47.0, -67.8},
};
// West to east, from the Pacific to the mouth of the Rio Grande. The two right-angled corners near
// longitude -108.21 are real: the border steps north from 31.33 to 31.78 there before running east
// to El Paso. The last vertex, 25.9, -97.1, is also the last of kGulfCoast, so the two lines meet;
// move both together or a gap opens.
constexpr RadarGeoPoint kMexicoBorder[] = {
    {32.54, -117.1}, {32.72, -114.72}, {31.33, -111.07}, {31.33, -108.21}, {31.78, -108.21}, {31.78, -106.53},
    {29.56, -104.4}, {28.98, -103.2},  {29.8, -101.4},   {27.5, -99.5},    {25.9, -97.1},
};
// North to south, from Cape Flattery to San Diego. The latitude falls at each vertex, which gives
// a quick check when one is inserted: a rise means it is out of order and the line would double
// back. The first vertex, 48.4, -124.7, also begins kPugetSound and kVancouverIsland, so the three
// lines start from one point and that point must be changed in all three.
constexpr RadarGeoPoint kPacificCoast[] = {
    {48.4, -124.7},  {47.9, -124.63}, {47.35, -124.3}, {46.9, -124.1},  {46.27, -124.05}, {45.8, -123.96},
    {45.2, -123.97}, {44.6, -124.06}, {44.0, -124.12}, {43.35, -124.33}, {42.8, -124.55}, {42.0, -124.21},
    {41.3, -124.1},  {40.8, -124.2},  {40.44, -124.4}, {39.8, -123.85}, {39.0, -123.7},   {38.3, -123.05},
    {37.8, -122.5},  {37.2, -122.4},  {36.6, -121.9},  {35.7, -121.3},  {35.2, -120.8},   {34.45, -120.47},
    {34.4, -119.7},  {33.9, -118.4},  {32.7, -117.2},
};
// Along the strait to Admiralty Inlet, then the sound's east shore from
// Everett past Seattle and Tacoma to Nisqually Reach.
constexpr RadarGeoPoint kPugetSound[] = {
    {48.4, -124.7},  {48.25, -124.2}, {48.15, -123.7}, {48.12, -123.4}, {48.15, -123.1},
    {48.12, -122.77}, {48.0, -122.6}, {47.98, -122.22}, {47.9, -122.3}, {47.81, -122.38},
    {47.7, -122.4},  {47.6, -122.34}, {47.5, -122.38}, {47.4, -122.33}, {47.3, -122.4},
    {47.27, -122.45}, {47.25, -122.55}, {47.17, -122.62}, {47.1, -122.8},
};
// An open line running north-west: at each step the latitude rises and the longitude falls. It
// covers the ocean side of the island only, and begins at the vertex shared with kPacificCoast and
// kPugetSound, on the south side of the strait, so its first segment crosses the water.
constexpr RadarGeoPoint kVancouverIsland[] = {
    {48.4, -124.7}, {48.9, -125.5}, {49.2, -126.0}, {49.7, -126.6}, {50.1, -127.6}, {50.5, -128.3},
};
// Runs north-west from the 49th parallel up the mainland side, ending at latitude 50.5 like
// kVancouverIsland. The two lines are separate, with no common vertex, so the water between them
// stays open at both ends.
constexpr RadarGeoPoint kBritishColumbia[] = {
    {49.0, -123.2}, {49.3, -123.25}, {49.5, -123.5}, {49.8, -124.0}, {50.0, -124.8}, {50.3, -125.4}, {50.5, -126.5},
};
// North to south, with the latitude falling at each vertex. It begins at 47.0, -67.8, where
// kCanadaBorder ends, and finishes at 25.1, -81.1, where kGulfCoast begins. Those end points are
// repeated exactly so that border, Atlantic and Gulf read as one continuous line; an edit to
// either must be repeated in the neighbouring array.
constexpr RadarGeoPoint kAtlanticCoast[] = {
    {47.0, -67.8},  {45.1, -67.1},   {44.8, -66.95}, {44.4, -68.2},  {43.9, -69.6},  {43.6, -70.2},
    {42.9, -70.8},  {42.4, -71.0},   {41.8, -70.0},  {41.5, -71.0},  {41.3, -72.0},  {40.6, -74.0},
    {40.0, -74.05}, {38.93, -74.9},  {38.4, -75.05}, {37.1, -75.95}, {36.9, -76.0},  {35.25, -75.53},
    {34.7, -76.7},  {33.85, -78.0},  {32.78, -79.9}, {32.0, -80.85}, {30.4, -81.4},  {28.4, -80.6},
    {25.77, -80.13}, {25.1, -81.1},
};
// From the southern tip of Florida round to the Mexican border. Neither coordinate moves in one
// direction throughout, so the order of the vertices cannot be checked by sorting. The drop from
// 30.35 to 29.0 near longitude -89 is the Mississippi delta: 1.35 degrees, about 81 nautical
// miles, and not a misplaced point.
constexpr RadarGeoPoint kGulfCoast[] = {
    {25.1, -81.1},  {25.9, -81.7},  {26.6, -82.2},   {27.3, -82.55}, {27.8, -82.8},  {28.9, -82.7},
    {29.7, -83.4},  {30.05, -84.2}, {29.7, -85.3},   {30.2, -85.9},  {30.35, -87.2}, {30.25, -88.1},
    {30.35, -89.1}, {29.0, -89.2},  {29.25, -90.0},  {29.55, -92.0}, {29.75, -93.5}, {29.3, -94.8},
    {28.6, -96.0},  {27.8, -97.1},  {26.9, -97.4},   {25.9, -97.1},
};
// A lake is a ring closed by hand: the last vertex repeats the first, because a polyline has no
// closing segment of its own. These 14 vertices therefore make 13 segments. The ring follows the
// south shore west to Duluth and returns along the north shore. Its start, 46.5, -84.4, is also a
// vertex of kCanadaBorder, so the border passes through the lake's eastern end.
constexpr RadarGeoPoint kLakeSuperior[] = {
    {46.5, -84.4},  {46.77, -84.96}, {46.45, -86.6}, {46.55, -87.4}, {47.46, -87.9}, {46.87, -89.31}, {46.7, -90.8},
    {46.75, -92.1}, {47.75, -90.33}, {48.38, -89.25}, {48.8, -87.3}, {47.99, -84.77}, {47.0, -84.65}, {46.5, -84.4},
};
// Clockwise from the north-west: east along the top, down the Michigan shore, round the southern
// end and up past Chicago and Milwaukee. If the first vertex moves, the repeated 45.8, -86.5 at
// the end has to move with it, or the ring stays open.
constexpr RadarGeoPoint kLakeMichigan[] = {
    {45.8, -86.5}, {45.8, -84.75}, {45.0, -85.6},  {44.6, -86.25}, {43.2, -86.3},  {42.1, -86.5},
    {41.6, -87.3}, {41.9, -87.6},  {43.0, -87.9},  {44.45, -87.5}, {45.3, -86.9},  {45.8, -86.5},
};
// Clockwise from the Niagara end: west along the south shore, round the western basin, then back
// east along the Canadian side to the repeated first vertex. The border's vertex 42.0, -80.5 falls
// between the two shores, so the border line runs inside this ring.
constexpr RadarGeoPoint kLakeErie[] = {
    {42.8, -79.0}, {42.1, -80.1}, {41.5, -81.7},  {41.4, -82.6}, {41.7, -83.45},
    {42.05, -83.15}, {41.95, -82.5}, {42.66, -81.2}, {42.8, -80.1}, {42.8, -79.0},
};
// This ring runs anticlockwise, unlike the other lakes: down the Michigan shore first, then up the
// Ontario side. That makes no difference to an outline, but code that relied on winding, such as
// an area's sign, could not treat the lakes alike. The southern tip, 43.0, -82.4, is also a vertex
// of kCanadaBorder, where the border leaves the lake for the St. Clair River.
constexpr RadarGeoPoint kLakeHuron[] = {
    {46.0, -83.5},  {45.8, -84.7},  {45.0, -83.4}, {44.0, -83.0},  {43.0, -82.4}, {43.7, -81.7},
    {44.5, -81.3},  {45.25, -81.65}, {45.6, -82.3}, {45.95, -83.0}, {46.0, -83.5},
};
// Clockwise from the north-east corner, closed by repeating 44.0, -76.5. With nine vertices this
// is the coarsest of the lake rings, so small bays and islands are left out.
constexpr RadarGeoPoint kLakeOntario[] = {
    {44.0, -76.5}, {43.45, -76.5}, {43.25, -77.6}, {43.3, -78.7}, {43.25, -79.07},
    {43.65, -79.4}, {43.9, -78.8}, {43.95, -77.5}, {44.0, -76.5},
};

// The four widths descend from 1.5 to 0.8, so borders stand out most and lakes least. Keep that
// order when changing one of them.
constexpr double kMajorLineWidth = 1.5;  // borders
constexpr double kCoastWidth = 1.2;      // ocean coasts
// Inlets have the same RadarLineKind::Coast as the oceans, so the kind cannot tell them apart;
// only this smaller width does.
constexpr double kInletWidth = 1.0;      // sounds and straits
// Lakes are Coast lines too, which is why the width is stored in each row of kPolylines and not
// derived from the kind.
constexpr double kLakeWidth = 0.8;

// Joins each vertex array to a name, a kind and a width. An array that has no row here is not
// reachable from outside, since radarPolylines() hands out only this list. Rows refer to the
// arrays above instead of copying them, so those must keep static storage; a local array would
// leave its row dangling. The order is borders, then sea coasts, then lakes.
const RadarPolyline kPolylines[] = {
    {"Canada-United States border", RadarLineKind::Border, kMajorLineWidth, kCanadaBorder},
    {"Mexico-United States border", RadarLineKind::Border, kMajorLineWidth, kMexicoBorder},
    {"Pacific coast", RadarLineKind::Coast, kCoastWidth, kPacificCoast},
    {"Strait of Juan de Fuca and Puget Sound", RadarLineKind::Coast, kInletWidth, kPugetSound},
    {"Vancouver Island west coast", RadarLineKind::Coast, kInletWidth, kVancouverIsland},
    {"British Columbia mainland coast", RadarLineKind::Coast, kInletWidth, kBritishColumbia},
    {"Atlantic coast", RadarLineKind::Coast, kCoastWidth, kAtlanticCoast},
    {"Gulf of Mexico coast", RadarLineKind::Coast, kCoastWidth, kGulfCoast},
    {"Lake Superior", RadarLineKind::Coast, kLakeWidth, kLakeSuperior},
    {"Lake Michigan", RadarLineKind::Coast, kLakeWidth, kLakeMichigan},
    {"Lake Erie", RadarLineKind::Coast, kLakeWidth, kLakeErie},
    {"Lake Huron", RadarLineKind::Coast, kLakeWidth, kLakeHuron},
    {"Lake Ontario", RadarLineKind::Coast, kLakeWidth, kLakeOntario},
};

}  // namespace

// The span covers a constant array that lives as long as the program, so callers may keep it and
// no copy is made. Its length comes from the array itself, so a new row needs no count changed.
std::span<const RadarZipRow> radarZipRows() { return kZipRows; }

// Builds a fresh table on each call and returns it by value, so a caller that looks up often
// should keep the result. Keys are the exact text of the codes: "02101" finds Boston, "2101" finds
// nothing.
std::unordered_map<std::string, RadarZipLocation> buildRadarZipTable() {
    std::unordered_map<std::string, RadarZipLocation> table;
    // Reserving for the full row count keeps the table from rehashing while it fills. The count is
    // an upper bound, because rows with equal codes share one entry.
    table.reserve(std::size(kZipRows));
    // Assigning through operator[] makes the last row win when a code occurs more than once. The
    // two 20001 rows are identical, so either gives the same place and the table ends with one
    // entry fewer than the array has rows.
    for (const auto& row : kZipRows) table[row.zip] = RadarZipLocation{row.lat, row.lon, row.city, row.state};
    return table;
}

// Array order is kept and no row is filtered out; a caller that wants only the airports in range
// has to test the distances itself.
std::span<const RadarAirportMarker> radarAirports() { return kAirports; }
std::span<const RadarCompassPoint> radarCompassPoints() { return kCompass; }
// Two levels of view: the span refers to the rows, and each row to its vertices. Both are static,
// so a copied row stays usable after the span is gone.
std::span<const RadarPolyline> radarPolylines() { return kPolylines; }

}  // namespace QELTQuorvel
