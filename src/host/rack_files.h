#pragma once
// Where bed-layout (rack) files and plate files live, and one-value access to them.
//
//   $OSTREL_HOME/racks/   one profile file per bed layout, "<layout name>.lay", and the index
//                         "racks.ini" (section "Current Bed Layouts": Total, 1..Total, Current Bed)
//   $OSTREL_HOME/plates/  one profile file per plate (rack definition), "<plate name>.plt", and
//                         the index "plates.ini" (section "Current Plates": Total, 1..Total)
//
// A layout or plate name becomes a file name, so every name is checked with IsSafeFileName: a
// name that could leave its folder is refused (reads answer 0 and change nothing, writes answer
// 0 and write nothing). The file-family tag must be "OSTREL" (any letter case): it is the only
// instrument family kept here, and another tag is refused the same way.
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

// Full paths of the two index files.
std::filesystem::path GetRackIniFilePath();
std::filesystem::path GetPlateIniFilePath();
// Their file names within their directories ("racks.ini", "plates.ini").
std::string GetRackIniFileName();
std::string GetPlateIniFileName();
// The directories, as texts ending with a separator, so that directory + "*" + extension is a
// search pattern. Created on first use.
std::string GetRackDirectory();
std::string GetPlateDirectory();
// ".lay" and ".plt".
std::string GetRackFileExtension();
std::string GetPlateFileExtension();

// The file of a layout or plate; empty when the name (or tag) is refused.
std::filesystem::path RackFilePath(const std::string& layoutName, const std::string& tag = "OSTREL");
std::filesystem::path PlateFilePath(const std::string& plateName);

// True when tag names the family kept here.
bool IsRackFileTag(const std::string& tag);

// One value of a layout file. Reads answer 1 and fill value when the key exists, else 0 and
// leave value unchanged (a number that is not a number reads as 0, as atoi would).
int ReadRackFile(const std::string& section, const std::string& key, std::string& value,
                 const std::string& layoutName, const std::string& tag);
int ReadRackFile(const std::string& section, const std::string& key, int& value,
                 const std::string& layoutName, const std::string& tag);
int WriteRackFile(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& layoutName, const std::string& tag);
int WriteRackFile(const std::string& section, const std::string& key, int value,
                  const std::string& layoutName, const std::string& tag);
// Deletes a layout file; 1 when it existed and was removed.
int DeleteRackFile(const std::string& layoutName, const std::string& tag);
// Replaces a whole section of a file in the rack directory (fileName, e.g. GetRackIniFileName())
// by the lines of content ("key=value", separated by '\n').
int ReplaceRackSection(const std::string& section, const std::string& content, const std::string& fileName);

// One number of a plate file, kept as text with full precision ("%.17g").
int ReadPlateFile(const std::string& section, const std::string& key, double& value,
                  const std::string& plateName);
// The same value as the text the file holds, for readers that check it themselves.
int ReadPlateFile(const std::string& section, const std::string& key, std::string& value,
                  const std::string& plateName);
int WritePlateFile(const std::string& section, const std::string& key, double value,
                   const std::string& plateName);
int DeletePlateFile(const std::string& plateName);
int ReplacePlateSection(const std::string& section, const std::string& content, const std::string& fileName);

// Titles (file names without directory and extension) of the files of a directory that carry
// the extension, sorted by name so that every listing is the same.
std::vector<std::string> FindFileTitles(const std::string& directory, const std::string& extension);

}  // namespace ostrel
