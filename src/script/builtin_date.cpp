// The Date class.
//
// A Date keeps broken-down local fields (year, month 0-11, day, hours,
// minutes, seconds, weekday, milliseconds) and the zone offset in minutes
// (UTC minus local time) in a DateFields record, its class data; a Date made
// without fields (a bad argument, or a value out of range) has none and
// answers NaN.
//
// Normalising never loops: the fields are turned into one count of
// milliseconds (days from the civil calendar in closed form, in 64 bits)
// and back. Counts beyond 100,000,000 days on either side of 1970 are out
// of range and leave the Date without fields, so a setter given an extreme
// value ends at once.
//
// Time values (getTime, setTime, the setters' results) are milliseconds
// since 1 January 1970 UTC; a 32-bit number cannot hold the present
// (about 2^40), so they wrap to 32 bits: the difference of two times a few
// weeks apart is still right, which is what scripts measure with them.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

using namespace builtin;

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kMaxDays = 100000000;

// Record kept as the Date object's class data, allocated by the constructor and released through
// freeDateFields. Setters overwrite it in place through localTimeToFields, which writes every
// field except offset, so the offset captured at construction never changes afterwards.
struct DateFields {
    int32_t year;
    int32_t month;        // 0..11
    int32_t day;          // 1..31
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t weekday;      // 0 is Sunday
    int32_t milliseconds;
    // Positive west of Greenwich: a zone eight hours ahead of UTC stores -480.
    int32_t offset;       // minutes, UTC minus local time
};

// Division rounding toward negative infinity, so dates before 1970 split correctly:
// floorDivide(-1, 7) is -1, where plain -1 / 7 gives 0.
int64_t floorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1970-01-01 of a civil date (month 1..12), proleptic Gregorian.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Counts years from March so that February, and its leap day, falls at the end of the counted
    // year; January and February belong to the previous one.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, exactly 146097 days, so the leap rules repeat within each one.
    int64_t era = floorDivide(year, 400);
    int64_t yearOfEra = year - era * 400;
    // Day within a March-based year: March (month 3) gives 0, January (month 1) gives (153 * 10 +
    // 2) / 5 = 306.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 *
    // 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

// Inverse of daysFromCivil: writes year, month (0-11) and day from a day count since 1970 and
// leaves the other fields alone.
void civilFromDays(int64_t days, DateFields& fields) {
    days += 719468;
    int64_t era = floorDivide(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    // Removes the leap days inside the era before dividing by 365, so the last day of a leap year
    // still maps to the right year.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    // monthIndex 0 is March; indexes 10 and 11 become January and February.
    int64_t month = monthIndex + (monthIndex < 10 ? 3 : -9);
    // January and February were counted in the previous year, so they get the year back.
    fields.year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    fields.month = static_cast<int32_t>(month - 1);
    fields.day = static_cast<int32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
}

// The fields (any values) as milliseconds since 1970 in local time; false
// when out of range.
bool fieldsToLocalTime(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes, int64_t seconds,
                       int64_t milliseconds, int64_t* out) {
    // Out-of-range months carry into the year first: month 13 becomes February of the next year,
    // month -1 becomes December of the previous one. The day is then added to the 1st, so day 0 is
    // the last day of the month before.
    int64_t days = daysFromCivil(year + floorDivide(month, 12), month - floorDivide(month, 12) * 12 + 1, 1) + day - 1;
    // Checked before any multiplication. A large year can give a day count whose milliseconds
    // overflow 64 bits. The doubled bound leaves room for hours or minutes of opposite sign to
    // bring the time back.
    if (days > kMaxDays * 2 || days < -kMaxDays * 2) return false;
    int64_t time = days * kMillisecondsPerDay + hours * 3600000 + minutes * 60000 + seconds * 1000 + milliseconds;
    if (time > kMaxDays * kMillisecondsPerDay || time < -kMaxDays * kMillisecondsPerDay) return false;
    *out = time;
    return true;
}

void localTimeToFields(int64_t time, DateFields& fields) {
    int64_t days = floorDivide(time, kMillisecondsPerDay);
    int64_t rest = time - days * kMillisecondsPerDay;
    civilFromDays(days, fields);
    fields.hours = static_cast<int32_t>(rest / 3600000);
    fields.minutes = static_cast<int32_t>(rest / 60000 % 60);
    fields.seconds = static_cast<int32_t>(rest / 1000 % 60);
    fields.milliseconds = static_cast<int32_t>(rest % 1000);
    // (days + 4) modulo 7, kept non-negative, because day 0 was a Thursday. Days -1 gives 3, a
    // Wednesday.
    fields.weekday = static_cast<int32_t>(floorDivide(days + 4, 7) * -7 + days + 4);
}

// Local milliseconds of a record. When the fields are out of range the result stays 0.
int64_t localTimeOf(const DateFields& f) {
    int64_t time = 0;
    (void)fieldsToLocalTime(f.year, f.month, f.day, f.hours, f.minutes, f.seconds, f.milliseconds, &time);
    return time;
}

int32_t zoneBias() {
    int32_t minutes = 0;
    // Zero when the platform cannot report a zone.
    return platform::timeZoneBias(&minutes) ? minutes : 0;
}

// Null for a non-Date this-value and for a Date whose class data is absent: built from a bad
// argument, or emptied by a setter.
DateFields* dateOf(const ActionValue* thisValue) {
    if (thisValue == nullptr || thisValue->kind != kDateObject || thisValue->object == nullptr) return nullptr;
    return static_cast<DateFields*>(thisValue->object->classData);
}

// The time value of local milliseconds: UTC milliseconds, wrapped to 32 bits.
int32_t timeValue(int64_t localTime, int32_t offset) {
    // Adding the offset in milliseconds turns local time into UTC. For offset -480 it subtracts
    // 28,800,000. The 64-bit sum is cut to its low 32 bits through unsigned casts.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(localTime + int64_t{offset} * 60000)));
}

void freeDateFields(void* data) { vokFree(data); }

// The result is set before the arguments are read, so a bad argument still yields a Date, one that
// answers NaN.
int constructDate(ActionContext* context, ActionValue*, int count, ActionValue* arguments, ActionValue* result) {
    ScriptObject* date = createInstance(*context, kDateObject, kClassDate);
    if (date == nullptr) return 0;
    *result = makeObjectValue(kDateObject, date);
    int64_t values[7] = {0, 0, 0, 0, 0, 0, 0};
    // Arguments beyond the seventh are ignored; missing ones stay 0.
    for (int i = 0; i < count && i < 7; i++) {
        Number n = toNumber(*context, arguments[i]);
        if (n.kind != kNumberInteger && n.kind != kNumberFixed) return 1;   // no fields
        // A fixed argument keeps its whole part: 2.5 (163840) shifted down gives 2.
        values[i] = n.kind == kNumberFixed ? (n.payload >> 16) : n.payload;
    }
    DateFields fields{};
    fields.offset = zoneBias();
    // With no arguments the platform's local time is copied as it is; only the month is shifted to
    // 0-11.
    if (count == 0) {
        platform::LocalTime now = platform::localTime();
        fields.year = now.year;
        fields.month = now.month - 1;
        fields.day = now.day;
        fields.hours = now.hour;
        fields.minutes = now.minute;
        fields.seconds = now.second;
        fields.weekday = now.dayOfWeek;
        fields.milliseconds = now.milliseconds;
    } else {
        int64_t time = 0;
        // Arguments are normalised through milliseconds, so values such as month 14 or minute 90
        // carry into larger fields.
        if (!fieldsToLocalTime(values[0], values[1], values[2], values[3], values[4], values[5], values[6], &time)) return 1;
        localTimeToFields(time, fields);
    }
    DateFields* record = allocZeroed<DateFields>(kAllocActionEngine);
    if (record == nullptr) {
        // A failed allocation aborts the script, yet the empty Date stays in the result.
        context->abortFlag = true;
        return 1;
    }
    *record = fields;
    date->classData = record;
    // setField later calls this to drop the record when a value leaves the range.
    date->freeClassData = freeDateFields;
    return 1;
}

// ---- Getters ----------------------------------------------------------------------

enum class Field { kYear, kShortYear, kMonth, kDay, kWeekday, kHours, kMinutes, kSeconds, kMilliseconds };

int32_t fieldValue(const DateFields& f, Field field) {
    switch (field) {
    case Field::kYear: return f.year;
    // 2026 gives 126.
    case Field::kShortYear: return f.year - 1900;
    case Field::kMonth: return f.month;
    case Field::kDay: return f.day;
    case Field::kWeekday: return f.weekday;
    case Field::kHours: return f.hours;
    case Field::kMinutes: return f.minutes;
    case Field::kSeconds: return f.seconds;
    case Field::kMilliseconds: return f.milliseconds;
    }
    return 0;
}

// The same moment's fields in UTC.
DateFields utcFields(const DateFields& local) {
    DateFields utc = local;
    // Offset minutes added to local time give UTC. With offset -60, local 00:30 on 1 January
    // becomes 23:30 on 31 December. The offset itself is carried along unchanged.
    localTimeToFields(localTimeOf(local) + int64_t{local.offset} * 60000, utc);
    return utc;
}

// Returns 0 (no result) unless this is a Date; a Date without fields gives NaN.
int getField(ActionValue* thisValue, ActionValue* result, Field field, bool utc) {
    const DateFields* fields = dateOf(thisValue);
    if (fields == nullptr) {
        if (thisValue == nullptr || thisValue->kind != kDateObject) return 0;
        *result = makeNaN();
        return 1;
    }
    *result = makeInteger(fieldValue(utc ? utcFields(*fields) : *fields, field));
    return 1;
}

// Each getter fixes only the field and whether it is read in UTC.
#define VOK_DATE_GETTER(name, field, utc) \
    int name(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) { \
        return getField(thisValue, result, field, utc); \
    }
VOK_DATE_GETTER(getDate, Field::kDay, false)
VOK_DATE_GETTER(getDay, Field::kWeekday, false)
VOK_DATE_GETTER(getFullYear, Field::kYear, false)
VOK_DATE_GETTER(getYear, Field::kShortYear, false)
VOK_DATE_GETTER(getHours, Field::kHours, false)
VOK_DATE_GETTER(getMilliseconds, Field::kMilliseconds, false)
VOK_DATE_GETTER(getMinutes, Field::kMinutes, false)
VOK_DATE_GETTER(getMonth, Field::kMonth, false)
VOK_DATE_GETTER(getSeconds, Field::kSeconds, false)
VOK_DATE_GETTER(getUTCDate, Field::kDay, true)
VOK_DATE_GETTER(getUTCDay, Field::kWeekday, true)
VOK_DATE_GETTER(getUTCFullYear, Field::kYear, true)
VOK_DATE_GETTER(getUTCHours, Field::kHours, true)
VOK_DATE_GETTER(getUTCMilliseconds, Field::kMilliseconds, true)
VOK_DATE_GETTER(getUTCMinutes, Field::kMinutes, true)
VOK_DATE_GETTER(getUTCMonth, Field::kMonth, true)
VOK_DATE_GETTER(getUTCSeconds, Field::kSeconds, true)
#undef VOK_DATE_GETTER

int getTimezoneOffset(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    const DateFields* fields = dateOf(thisValue);
    if (fields == nullptr) return thisValue != nullptr && thisValue->kind == kDateObject ? (*result = makeNaN(), 1) : 0;
    *result = makeInteger(fields->offset);
    return 1;
}

int getTime(ActionContext*, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    const DateFields* fields = dateOf(thisValue);
    if (fields == nullptr) return thisValue != nullptr && thisValue->kind == kDateObject ? (*result = makeNaN(), 1) : 0;
    *result = makeInteger(timeValue(localTimeOf(*fields), fields->offset));
    return 1;
}

// ---- Setters ----------------------------------------------------------------------

enum class SetField { kYear, kShortYear, kMonth, kDay, kHours, kMinutes, kSeconds, kMilliseconds, kTime };

// Stores one field (in local or UTC terms), normalises, and gives the new
// time value; a value out of range leaves the Date without fields.
int setField(ActionContext* context, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result,
             SetField field, bool utc) {
    // Not a Date: no result. A Date without fields, or a non-numeric argument, gives NaN and
    // leaves the record as it was.
    if (thisValue == nullptr || thisValue->kind != kDateObject || thisValue->object == nullptr) return 0;
    DateFields* fields = dateOf(thisValue);
    Number n = numberArgument(*context, count, arguments, 0);
    if (fields == nullptr || (n.kind != kNumberInteger && n.kind != kNumberFixed)) {
        *result = makeNaN();
        return 1;
    }
    int64_t value = n.kind == kNumberFixed ? (n.payload >> 16) : n.payload;
    // A UTC setter edits UTC fields, so the result is shifted back by the offset to become local
    // time.
    int64_t zone = utc ? int64_t{fields->offset} * 60000 : 0;
    int64_t time = 0;
    bool inRange = true;
    if (field == SetField::kTime) {
        // setTime takes UTC milliseconds: with offset -480, 0 becomes local 28,800,000, 08:00 on 1
        // January 1970.
        time = value - int64_t{fields->offset} * 60000;
    } else {
        // Untouched fields come from the same view, local or UTC, as the edited one.
        DateFields f = utc ? utcFields(*fields) : *fields;
        int64_t parts[7] = {f.year, f.month, f.day, f.hours, f.minutes, f.seconds, f.milliseconds};
        switch (field) {
        case SetField::kYear: parts[0] = value; break;
        // Only 0 to 99 count from 1900: 95 gives 1995, while 2026 stays 2026.
        case SetField::kShortYear: parts[0] = value >= 0 && value <= 99 ? 1900 + value : value; break;
        case SetField::kMonth: parts[1] = value; break;
        case SetField::kDay: parts[2] = value; break;
        case SetField::kHours: parts[3] = value; break;
        case SetField::kMinutes: parts[4] = value; break;
        case SetField::kSeconds: parts[5] = value; break;
        case SetField::kMilliseconds: parts[6] = value; break;
        case SetField::kTime: break;
        }
        inRange = fieldsToLocalTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], &time);
        time -= zone;
    }
    // Rechecked here: the setTime path never went through fieldsToLocalTime, and the zone shift
    // can cross the bound.
    if (!inRange || time > kMaxDays * kMillisecondsPerDay || time < -kMaxDays * kMillisecondsPerDay) {
        ScriptObject* date = thisValue->object;
        // The record is freed and cleared, so every later getter answers NaN and every setter
        // leaves the Date without fields.
        date->freeClassData(date->classData);
        date->classData = nullptr;
        *result = makeNaN();
        return 1;
    }
    // The record is rebuilt from the normalised time, which also recomputes the weekday.
    localTimeToFields(time, *fields);
    *result = makeInteger(timeValue(time, fields->offset));
    return 1;
}

#define VOK_DATE_SETTER(name, field, utc) \
    int name(ActionContext* c, ActionValue* thisValue, int count, ActionValue* arguments, ActionValue* result) { \
        return setField(c, thisValue, count, arguments, result, field, utc); \
    }
VOK_DATE_SETTER(setDate, SetField::kDay, false)
VOK_DATE_SETTER(setFullYear, SetField::kYear, false)
VOK_DATE_SETTER(setYear, SetField::kShortYear, false)
VOK_DATE_SETTER(setHours, SetField::kHours, false)
VOK_DATE_SETTER(setMilliseconds, SetField::kMilliseconds, false)
VOK_DATE_SETTER(setMinutes, SetField::kMinutes, false)
VOK_DATE_SETTER(setMonth, SetField::kMonth, false)
VOK_DATE_SETTER(setSeconds, SetField::kSeconds, false)
VOK_DATE_SETTER(setTime, SetField::kTime, false)
VOK_DATE_SETTER(setUTCDate, SetField::kDay, true)
VOK_DATE_SETTER(setUTCFullYear, SetField::kYear, true)
VOK_DATE_SETTER(setUTCHours, SetField::kHours, true)
VOK_DATE_SETTER(setUTCMilliseconds, SetField::kMilliseconds, true)
VOK_DATE_SETTER(setUTCMinutes, SetField::kMinutes, true)
VOK_DATE_SETTER(setUTCMonth, SetField::kMonth, true)
VOK_DATE_SETTER(setUTCSeconds, SetField::kSeconds, true)
#undef VOK_DATE_SETTER

// "Mon Jan 5 09:03:07 GMT+0800 2026": day and month names are left out when
// their field is out of range, the zone is the offset's whole hours.
int dateToString(ActionContext* context, ActionValue* thisValue, int, ActionValue*, ActionValue* result) {
    const DateFields* f = dateOf(thisValue);
    if (f == nullptr) return thisValue != nullptr && thisValue->kind == kDateObject ? (*result = makeNaN(), 1) : 0;
    static const char* const kDays[] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
    static const char* const kMonths[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                          "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
    char text[128];
    // The sign is reversed, since offset is UTC minus local: -480 prints GMT+0800. Only whole
    // hours are shown, so -330 prints GMT+0500.
    int length = std::snprintf(text, sizeof text, "%s%s%d %02d:%02d:%02d GMT%c%02d00 ",
                               f->weekday >= 0 && f->weekday < 7 ? kDays[f->weekday] : "",
                               f->month >= 0 && f->month < 12 ? kMonths[f->month] : "", f->day, f->hours, f->minutes,
                               f->seconds, f->offset <= 0 ? '+' : '-', (f->offset < 0 ? -f->offset : f->offset) / 60);
    char year[16];
    int yearLength = std::snprintf(year, sizeof year, "%d", f->year);
    // The year is appended only while the text stays within 64 characters; otherwise the string
    // ends at the space after the zone.
    if (length + yearLength <= 64) std::memcpy(text + length, year, static_cast<size_t>(yearLength) + 1);
    return storeText(result, copyText(*context, text));
}

// Returns 0 and sets no result.
int noBehaviour(ActionContext*, ActionValue*, int, ActionValue*, ActionValue*) { return 0; }

// Installed on the Date prototype. UTC has no behaviour here.
const MethodEntry kDateMethods[] = {
    {"getDate", getDate},
    {"getDay", getDay},
    {"getFullYear", getFullYear},
    {"getHours", getHours},
    {"getMilliseconds", getMilliseconds},
    {"getMinutes", getMinutes},
    {"getMonth", getMonth},
    {"getSeconds", getSeconds},
    {"getTime", getTime},
    {"getTimezoneOffset", getTimezoneOffset},
    {"getYear", getYear},
    {"getUTCDate", getUTCDate},
    {"getUTCDay", getUTCDay},
    {"getUTCFullYear", getUTCFullYear},
    {"getUTCHours", getUTCHours},
    {"getUTCMilliseconds", getUTCMilliseconds},
    {"getUTCMinutes", getUTCMinutes},
    {"getUTCMonth", getUTCMonth},
    {"getUTCSeconds", getUTCSeconds},
    {"setDate", setDate},
    {"setFullYear", setFullYear},
    {"setHours", setHours},
    {"setMilliseconds", setMilliseconds},
    {"setMinutes", setMinutes},
    {"setMonth", setMonth},
    {"setSeconds", setSeconds},
    {"setTime", setTime},
    {"setYear", setYear},
    {"setUTCDate", setUTCDate},
    {"setUTCFullYear", setUTCFullYear},
    {"setUTCHours", setUTCHours},
    {"setUTCMilliseconds", setUTCMilliseconds},
    {"setUTCMinutes", setUTCMinutes},
    {"setUTCMonth", setUTCMonth},
    {"setUTCSeconds", setUTCSeconds},
    {"toString", dateToString},
    {"UTC", noBehaviour},
};

} // namespace

bool installDateClass(ActionContext& context) {
    // Calling the Date class now runs constructDate; the methods go on its prototype.
    context.classObjects[kClassDate]->native = constructDate;
    return addMethods(context, classPrototype(context, kClassDate), kDateMethods);
}

} // namespace vok::script
