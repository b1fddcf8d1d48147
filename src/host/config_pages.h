#pragma once
// Configuration pages and dialogs, shown modally through the installed user interface
// (UserInterface::PropertySheet). Each page reads its registry values (ReadRegistry, absent values
// shown with the page's default), lets the user edit them and, only when the sheet is accepted
// with OK, writes them back (WriteRegistry). Every edited value is checked; a sheet with a value
// that does not fit shows a warning box naming it and is asked again, so nothing unchecked reaches
// the registry. The values each page holds are listed in docs/configuration.md.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/user_interface.h"
#include "platform/window.h"

namespace ostrel {

inline constexpr unsigned PSH_NOAPPLYNOW = 0x80;  // a sheet without an Apply button

// One registry value edited on a page.
struct RegistryFieldSpec {
    enum class Kind { Number, Text };
    std::string key;   // registry key path
    std::string name;  // value name (without the leading backslash)
    std::string label;
    Kind kind = Kind::Number;
    std::string defaultValue;  // shown when the value is absent; empty with optional: stays absent
    bool optional = false;     // an empty entry leaves (or makes) the value absent
    long long minimum = 0, maximum = 0x7FFFFFFF;  // numbers only
    std::vector<std::string> choices;             // when not empty, the value must be one of them
    // Further check of an entry; returns a reason when it does not fit, else empty.
    std::function<std::string(const std::string&)> check;
};

class CPropertyPage {
  public:
    explicit CPropertyPage(std::string title) : m_title(std::move(title)) {}
    virtual ~CPropertyPage() = default;
    const std::string& Title() const { return m_title; }

    // Called by the sheet before it is shown.
    virtual void OnInitPage() {}
    virtual platform::UiPage BuildPage() const = 0;
    // Checks the edited page; returns the reasons why values do not fit (empty: accepted, and the
    // values are then taken into the page).
    virtual std::vector<std::string> TakePage(const platform::UiPage& page) = 0;
    // Called for every page when the sheet is accepted.
    virtual void OnOK() {}

  private:
    std::string m_title;
};

class CPropertySheet {
  public:
    explicit CPropertySheet(std::string title, HWND parent = nullptr)
        : m_title(std::move(title)), m_parent(parent) {}
    void AddPage(CPropertyPage* page) { m_pages.push_back(page); }
    // IDOK when accepted (every page's OnOK has run), IDCANCEL when cancelled.
    int DoModal();

    unsigned m_dwFlags = 0;

  private:
    std::string m_title;
    HWND m_parent;
    std::vector<CPropertyPage*> m_pages;
};

// A page of registry values described by a table.
class CRegistryPage : public CPropertyPage {
  public:
    CRegistryPage(std::string title, std::vector<RegistryFieldSpec> fields);

    // Reads every value (absent: the default). The sheet calls it when the page is shown.
    void ReadRegistry();
    // Writes every value in one write of the store (Changes()), so that a page is stored whole
    // or not at all; optional values left empty are deleted. Non-zero when written.
    virtual int WriteRegistry();
    // What WriteRegistry writes: every value as it stands on the page.
    virtual std::vector<platform::RegistryChange> Changes() const;

    // The value of a field by value name (without backslash), as text; empty for an unknown name.
    std::string Value(const std::string& name) const;
    // Sets a field's value after checking it; returns the reason when it does not fit, else empty.
    std::string SetValue(const std::string& name, const std::string& value);
    const std::vector<RegistryFieldSpec>& Fields() const { return m_fields; }

    void OnInitPage() override { ReadRegistry(); }
    platform::UiPage BuildPage() const override;
    std::vector<std::string> TakePage(const platform::UiPage& page) override;
    void OnOK() override { WriteRegistry(); }

  protected:
    // Checks values that must fit one another (values in the order of Fields()); returns the
    // reasons when they do not. Called by TakePage once every value fits on its own.
    virtual std::vector<std::string> CheckTogether(const std::vector<std::string>& values) const;

  private:
    std::string Check(const RegistryFieldSpec& spec, const std::string& value) const;

    std::vector<RegistryFieldSpec> m_fields;
    std::vector<std::string> m_values;
    std::vector<std::string> m_read;  // as read, so that an unlisted stored value may be kept
};

// The pump configuration page: per position A to D its bus ID, model, head and pump mode, the
// connected pumps, and "Configured Pumps" (written as 1 when accepted).
class CPumpConfig : public CRegistryPage {
  public:
    CPumpConfig();
    std::vector<platform::RegistryChange> Changes() const override;
    // The default pump configuration, written in its fixed order.
    static void WriteDefaults();

  protected:
    // A pump's head must be one its model takes (a P84 or P85 T1 or T2, the others 5M1 to
    // 200M3): with any other the driver has no head and the pump delivers nothing.
    std::vector<std::string> CheckTogether(const std::vector<std::string>& values) const override;
};

// The communications page: the port settings under "...\Ostrel AutoSampler\Communication".
class CCommsPage : public CRegistryPage {
  public:
    CCommsPage();
    // The default port settings, written in their fixed order.
    static void WriteDefaults();
};

// The autosampler's advanced configuration: arm heights, pulse width, injection mode and contacts.
class CAdvancedPage : public CRegistryPage {
  public:
    CAdvancedPage();
};

// The autosampler model selection dialog: sampler, dilutor and valve models, the second L61
// dilutor, and the autosampler's unit IDs.
class COstrelDefaultsDlg {
  public:
    explicit COstrelDefaultsDlg(HWND parent = nullptr);
    // IDOK when accepted (values written), IDCANCEL otherwise.
    int DoModal();
    CRegistryPage& Page() { return m_page; }

  private:
    HWND m_parent;
    CRegistryPage m_page;
};

// Model and head names offered by the pages.
const std::vector<std::string>& PumpTypeNames();
const std::vector<std::string>& PistonNames();
// The heads a pump model (by its configuration name, "OstrelP84") takes; empty for a name that is
// no pump model ("UNKNOWNPUMP", "Dummy").
std::vector<std::string> HeadsTakenBy(const std::string& model);

}  // namespace ostrel
