// Descriptions of network names: a host by its top-level domain (a built-in
// table of country and generic codes), and a referrer URL by the domain of
// its host. Pure lookups: the table is constant, and the only state is the
// two per-thread texts of the referrer description. Any thread; results live
// in the calling thread's temporary string pool (the IP number text is the
// GlobalsStruct's own).
#ifndef VENDRIX_TABLES_DOMAINNAMES_H_
#define VENDRIX_TABLES_DOMAINNAMES_H_

struct ThreadStruct;

// The description of the host's top-level domain ("Germany"), with
// withCode followed by " (", the lower-cased code and ")". Null for a host
// without ".", one whose code the table does not know, or (without
// describeIPNumbers) an IP number; with describeIPNumbers a host of digits
// and dots gives GlobalsStruct::ipAddressText, never with a code. After a
// pool failure the empty text, with the error raised in ts.
const char* GetDomainDescription_E(ThreadStruct& ts, const char* host, bool withCode,
                                   bool describeIPNumbers);

// The description of a referrer: the NO_REFERRER text for that item, the
// NOT_AN_URL text for a value without "://", else the domain description of
// the URL's host (user information and port removed, lower-cased; the host
// ends at "/", "?", "#" or the end), null when that domain is unknown. After
// a failure the empty text, with the error raised in ts.
const char* GetReferrerDescription_E(ThreadStruct& ts, const char* referrer);

#endif  // VENDRIX_TABLES_DOMAINNAMES_H_
