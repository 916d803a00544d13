#pragma once
// The preferences store of one program: a property-list dictionary kept in
// $XDG_CONFIG_HOME/<domain>/preferences.plist (default ~/.config/<domain>/). Read in XML or
// binary form, written as XML, atomically, when synchronised. Values are typed; reading a value
// of another type goes through the number conversion below. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// One stored value: an integer, a real, a boolean, a text, raw bytes, or a list or dictionary of
// values. Dictionaries nested in values keep their keys in file order (keys are unique).
class PrefValue {
public:
    using Data = std::vector<uint8_t>;
    using Array = std::vector<PrefValue>;
    using Dictionary = std::vector<std::pair<std::string, PrefValue>>;
    enum class Kind { Integer, Real, Boolean, String, Data, Array, Dictionary };

    static PrefValue integer(int64_t v) { return PrefValue(Store(std::in_place_index<0>, v)); }
    static PrefValue real(double v) { return PrefValue(Store(std::in_place_index<1>, v)); }
    static PrefValue boolean(bool v) { return PrefValue(Store(std::in_place_index<2>, v)); }
    static PrefValue string(std::string v) { return PrefValue(Store(std::in_place_index<3>, std::move(v))); }
    static PrefValue data(Data v) { return PrefValue(Store(std::in_place_index<4>, std::move(v))); }
    static PrefValue array(Array v) { return PrefValue(Store(std::in_place_index<5>, std::move(v))); }
    static PrefValue dictionary(Dictionary v) { return PrefValue(Store(std::in_place_index<6>, std::move(v))); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }

    // The value itself when it has that kind, else null.
    const int64_t* asInteger() const { return std::get_if<0>(&v_); }
    const double* asReal() const { return std::get_if<1>(&v_); }
    const bool* asBoolean() const { return std::get_if<2>(&v_); }
    const std::string* asString() const { return std::get_if<3>(&v_); }
    const Data* asData() const { return std::get_if<4>(&v_); }
    const Array* asArray() const { return std::get_if<5>(&v_); }
    const Dictionary* asDictionary() const { return std::get_if<6>(&v_); }

    // The number conversion, as the programs read any value:
    // - intValue: integers saturate to 32 bits, reals truncate toward zero (NaN gives 0,
    //   saturating), booleans give 1 or 0, a text gives its leading decimal integer after
    //   white space ("  -12abc" gives -12, saturating), anything else 0.
    // - doubleValue: the number itself, booleans 1 or 0, a text its leading decimal number
    //   ("2.5x" gives 2.5; no number gives 0), anything else 0.
    // - boolValue: numbers are YES when not 0; a text is YES when, after white space, signs and
    //   leading zeros, it starts with Y, y, T, t or a digit 1 to 9; anything else NO.
    // - stringValue: the text itself; numbers in their decimal form, booleans "1" or "0";
    //   nothing for data, lists and dictionaries.
    int32_t intValue() const;
    double doubleValue() const;
    bool boolValue() const;
    std::optional<std::string> stringValue() const;

    bool operator==(const PrefValue& other) const { return v_ == other.v_; }

private:
    using Store = std::variant<int64_t, double, bool, std::string, Data, Array, Dictionary>;
    explicit PrefValue(Store v) : v_(std::move(v)) {}
    Store v_;
};

class Preferences {
public:
    // Files larger than this are not read: they are taken as damaged.
    static constexpr size_t kMaxFileBytes = 4u << 20;

    // How the last load went.
    enum class LoadState {
        Fresh,       // no file yet: the defaults
        Loaded,      // the file was read
        SetAside,    // the file was damaged: renamed aside (setAsidePath), the defaults in use
        Unreadable,  // the file exists but cannot be read or set aside: the defaults in use,
                     // and synchronize never writes over it
    };

    // The file of a program's domain: $XDG_CONFIG_HOME/<domain>/preferences.plist.
    static std::string pathForDomain(const std::string& domain);

    // The store of a program's domain, loaded from its file.
    static Preferences forDomain(const std::string& domain);
    // A store kept in the given file (whose folder is made on the first write), loaded at once.
    explicit Preferences(std::string path);

    // Reloading and writing.
    LoadState load();                             // reads the file again, dropping unsaved changes
    bool synchronize();                           // writes the changes; false when nothing could be written
    LoadState loadState() const { return state_; }
    const std::string& path() const { return path_; }
    const std::string& setAsidePath() const { return setAside_; }  // where a damaged file went

    // Reading: nothing when the key is missing, otherwise the value through the number
    // conversion; getString and getData also give nothing for a value they cannot convert,
    // getStringArray for anything but a list of texts.
    bool has(const std::string& key) const { return values_.count(key) != 0; }
    const PrefValue* get(const std::string& key) const;
    std::optional<int32_t> getInt(const std::string& key) const;
    std::optional<double> getDouble(const std::string& key) const;
    std::optional<bool> getBool(const std::string& key) const;
    std::optional<std::string> getString(const std::string& key) const;
    std::optional<PrefValue::Data> getData(const std::string& key) const;
    std::optional<std::vector<std::string>> getStringArray(const std::string& key) const;
    const std::map<std::string, PrefValue>& values() const { return values_; }

    // Writing: changes stay in memory until synchronize.
    void set(const std::string& key, PrefValue value);
    void setInt(const std::string& key, int32_t v) { set(key, PrefValue::integer(v)); }
    void setDouble(const std::string& key, double v) { set(key, PrefValue::real(v)); }
    void setBool(const std::string& key, bool v) { set(key, PrefValue::boolean(v)); }
    void setString(const std::string& key, std::string v) { set(key, PrefValue::string(std::move(v))); }
    void setData(const std::string& key, PrefValue::Data v) { set(key, PrefValue::data(std::move(v))); }
    void remove(const std::string& key);

private:
    std::string path_;
    std::map<std::string, PrefValue> values_;
    LoadState state_ = LoadState::Fresh;
    std::string setAside_;
    bool dirty_ = false;
};

// Reads a property-list file's bytes (XML or binary) whose top object is a dictionary; nothing
// when the bytes are not one or fail the checks of checkPlistBytes (platform/plist_file.h).
// Values of kinds the store does not hold (dates, UIDs) are left out.
std::optional<std::map<std::string, PrefValue>> parsePropertyListDictionary(const std::vector<uint8_t>& bytes);

// The XML property-list form of a dictionary.
std::string propertyListXml(const std::map<std::string, PrefValue>& values);

}  // namespace platform
