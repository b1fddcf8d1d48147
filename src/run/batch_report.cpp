/*
 * Turns the finished record of a batch into Markdown and writes it to a file. ToMarkdown puts the
 * batch's outcome, error and warnings first, then a table with one row per sample, then links to
 * the pictures if there are some. Free text from the list or from an error goes through Cell, and
 * picture names through LinkTarget, so that neither breaks the layout. Write builds the whole text
 * in memory before it replaces the file.
 */
#include "run/batch_report.h"

#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/format.h"

namespace ostrel {

// Four significant digits without trailing zeros: 10 gives "10", 2.50 gives "2.5", 12.346 gives
// "12.35".
std::string FormatVolume(double microlitres) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", microlitres);
    return text;
}

int BatchReport::Injected() const {
    int n = 0;
    // The flag counts, not the outcome: a sample that failed after its injection is still an
    // injected one.
    for (const SampleRecord& s : samples) n += s.injected ? 1 : 0;
    return n;
}

namespace {

// A table cell: "|" would end the cell early, a new line the row.
std::string Cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// A link target: blanks and brackets would end it early.
std::string LinkTarget(const std::string& file) {
    std::string out;
    // Read as unsigned so that the bytes of a UTF-8 character compare as 0x80 and above and are
    // escaped too. "%" is escaped because it begins an escape itself: "a b%.png" becomes
    // "a%20b%25.png".
    for (unsigned char c : file) {
        if (c <= ' ' || c == '(' || c == ')' || c == '%' || c == '<' || c == '>' || c >= 0x7f)
            out += Format("%%%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string BatchReport::ToMarkdown() const {
    std::string md = "# Batch report\n\n";
    md += "- Sample list: " + listFile + "\n";
    md += "- Started: " + started + ", ended: " + ended + Format(" (%.1f s of clock time)\n", seconds);
    md += "- Outcome: **" + outcome + "**, " + std::to_string(Injected()) + " of " +
          std::to_string(samples.size()) + " samples injected";
    // 0 stands for no injection, so no sample number is printed then.
    md += lastInjected ? ", the last injected was sample " + std::to_string(lastInjected) + "\n"
                       : ", none injected\n";
    // An error that belongs to no sample, such as a failed initialisation, has errorSample 0 and
    // is printed without "at sample".
    if (!error.empty())
        md += "- " + std::string(outcome == batch_outcome::kStopped ? "Stopped" : "Error") +
              (errorSample ? " at sample " + std::to_string(errorSample) : std::string()) + ": " +
              Cell(error) + "\n";
    if (!logFile.empty()) md += "- Log: " + logFile + "\n";
    for (const std::string& warning : warnings) md += "- Warning: " + Cell(warning) + "\n";
    md += "\n| Sample | Reference | Volume (µl) | Method | Injected at | Pressure (bar) | Outcome |\n";
    md += "|---:|---|---:|---|---|---|---|\n";
    for (const SampleRecord& s : samples) {
        std::string injected = s.injected ? s.injectionTime + Format(" (+%.1f s)", s.injectionT) : "-";
        // A dash keeps a sample without a pressure reading apart from one that was read; its
        // minimum and maximum would otherwise print as "0 to 0".
        std::string pressure = s.pressureSeen ? Format("%.0f to %.0f", s.pressureMin, s.pressureMax) : "-";
        std::string outcomeText = s.outcome;
        if (!s.error.empty()) outcomeText += ": " + s.error;
        md += "| " + std::to_string(s.number) + " | " + Cell(s.reference) + " | " + FormatVolume(s.volume) +
              " | " + Cell(s.method) + " | " + injected + " | " + pressure + " | " + Cell(outcomeText) +
              " |\n";
    }
    // Looked up first so that the heading appears only when at least one sample has a picture.
    bool pictures = false;
    for (const SampleRecord& s : samples)
        pictures = pictures || !s.tracePicture.empty() || !s.bedPicture.empty();
    if (pictures) {
        md += "\n## Pictures\n\n";
        for (const SampleRecord& s : samples) {
            if (s.tracePicture.empty() && s.bedPicture.empty()) continue;
            md += "- Sample " + std::to_string(s.number) + " (" + Cell(s.reference) + "):";
            if (!s.tracePicture.empty())
                md += " [pressure and flow over the gradient](" + LinkTarget(s.tracePicture) + ")";
            if (!s.tracePicture.empty() && !s.bedPicture.empty()) md += ",";
            if (!s.bedPicture.empty())
                md += " [the bed with the vial marked](" + LinkTarget(s.bedPicture) + ")";
            md += "\n";
        }
    }
    return md;
}

bool BatchReport::Write(const std::filesystem::path& file, std::string& why) const {
    // An exception from building or writing the text becomes a false return with the reason, so a
    // lost report does not end the caller's work.
    try {
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // One writer only (this batch), so no lock file beside the report.
        platform::ReplaceFile(file, ToMarkdown());
        return true;
    } catch (const std::exception& e) {
        why = file.string() + ": " + e.what();
        return false;
    }
}

}  // namespace ostrel
