#pragma once
// The bed seen from above in arm coordinates: every rack of a bed layout at its offset, turned
// as the layout turns it, with its wells at the positions the arm goes to and its rows (A, B, ...)
// and columns (1, 2, ...) labelled along its edges as the plate is read; marked references
// highlighted with where they resolve. Every label is placed where it covers no well, station or
// other label.
#include <string>
#include <vector>

#include "host/rack_geometry.h"
#include "layouts/bed_record_set.h"

namespace ostrel::view {

struct DrawnWell {
    int number = 0;         // in the plate's numbering, from 1
    std::string reference;  // "C,R:number"
    std::string name;       // row letters and column, "B7"; empty for a plate of more rows than letters name
    int x = 0, y = 0;       // arm coordinates (rack offset + truncated plate position)
};

struct DrawnRack {
    int column = 0, row = 0;
    std::string name;
    bool turned = false;
    int offsetX = 0, offsetY = 0;
    double width = 0, height = 0;  // the footprint on the bed (turned when the rack is)
    PlateRecord record{};
    std::vector<DrawnWell> wells;
    std::string problem;  // why the rack could not be drawn, empty when it was
};

// A station of the sampler the configuration places on the bed: a rinse station's well or an
// injection port.
struct BedFixture {
    std::string label;  // "left rinse inside", "right injection port", ...
    int x = 0, y = 0;   // arm coordinates
    // Fixtures of one station share one label on the picture: the station ("Left rinse") and
    // this one's part of it ("inside"); empty for a fixture labelled alone.
    std::string station, part;
};

struct BedDrawing {
    std::string layout;
    std::vector<DrawnRack> racks;  // column order, then position order
    std::vector<BedFixture> fixtures;
};

// The rinse stations and injection ports the installation's configuration knows (the sampler's
// "Positions"), those with both coordinates set.
std::vector<BedFixture> ConfiguredFixtures();

// A marked reference and what it resolved to on the drawing.
struct BedMark {
    std::string reference;  // as given
    bool resolved = false;
    std::string relative;  // "C,R:W"
    int x = 0, y = 0;      // arm coordinates
    std::string why;       // why it did not resolve
};

// Reads the racks of bed (a record set standing on a layout) and their plate definitions.
BedDrawing BuildBedDrawing(const CBedRecordSet& bed);
// Resolves reference ("C,R:W", "C:W" or a vial number counted through the bed) on the drawing,
// with the same geometry as the plate database.
BedMark ResolveOnDrawing(const BedDrawing& drawing, const std::string& reference);
// Row letters of a row counted from 1: A..Z, then AA..ZZ; empty beyond ZZ.
std::string RowLetters(int row);
// The picture. Each well is a circle with data-ref="C,R:N" (and data-well="C,R:B7") and its
// centre at the arm position; the edge labels carry data-row-label="C,R:B" and
// data-column-label="C,R:7".
std::string BedSvg(const BedDrawing& drawing, const std::vector<BedMark>& marks);

}  // namespace ostrel::view
