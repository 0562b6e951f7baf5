// The libpq functions the record store calls, taken from the library when a PostgreSQL record
// is first used rather than bound at every start: libpq and the dozen libraries it pulls in
// (TLS, Kerberos, LDAP) cost a start about 12 ms of processor time, more than the waits of a
// whole update at 38400 bit/s. A library that cannot be loaded reads as a server that cannot
// be reached, with the loader's reason as the connection's message.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

namespace {

struct Library {
  void* handle = nullptr;
  std::string error;
};

const Library& Pq() {
  static const Library library = [] {
    Library l;
    for (const char* name : {"libpq.so.5", "libpq.so"}) {
      l.handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (l.handle != nullptr) return l;
    }
    const char* why = ::dlerror();
    l.error = std::string("the PostgreSQL client library (libpq.so.5) cannot be loaded: ") +
              (why != nullptr ? why : "not found") + "; install it (Debian package libpq5)\n";
    return l;
  }();
  return library;
}

template <typename Function>
Function* Find(const char* name) {
  const Library& library = Pq();
  return library.handle != nullptr ? reinterpret_cast<Function*>(::dlsym(library.handle, name))
                                   : nullptr;
}

// Each function is looked up once; `fallback` is what it gives when the library is missing.
#define ISP_PQ_CALL(name, fallback, ...)                       \
  static auto* const function = Find<decltype(::name)>(#name); \
  return function != nullptr ? function(__VA_ARGS__) : fallback

}  // namespace

extern "C" {

PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values,
                          int expandDbname) {
  ISP_PQ_CALL(PQconnectdbParams, nullptr, keywords, values, expandDbname);
}
ConnStatusType PQstatus(const PGconn* conn) {
  ISP_PQ_CALL(PQstatus, CONNECTION_BAD, conn);
}
char* PQerrorMessage(const PGconn* conn) {
  ISP_PQ_CALL(PQerrorMessage, const_cast<char*>(Pq().error.c_str()), conn);
}
void PQfinish(PGconn* conn) {
  static auto* const function = Find<decltype(::PQfinish)>("PQfinish");
  if (function != nullptr) function(conn);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  ISP_PQ_CALL(PQsetNoticeProcessor, nullptr, conn, proc, arg);
}
PGresult* PQexec(PGconn* conn, const char* query) {
  ISP_PQ_CALL(PQexec, nullptr, conn, query);
}
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
  ISP_PQ_CALL(PQexecParams, nullptr, conn, command, nParams, paramTypes, paramValues, paramLengths,
              paramFormats, resultFormat);
}
ExecStatusType PQresultStatus(const PGresult* res) {
  ISP_PQ_CALL(PQresultStatus, PGRES_FATAL_ERROR, res);
}
int PQntuples(const PGresult* res) {
  ISP_PQ_CALL(PQntuples, 0, res);
}
int PQnfields(const PGresult* res) {
  ISP_PQ_CALL(PQnfields, 0, res);
}
char* PQgetvalue(const PGresult* res, int row, int column) {
  ISP_PQ_CALL(PQgetvalue, const_cast<char*>(""), res, row, column);
}
int PQgetisnull(const PGresult* res, int row, int column) {
  ISP_PQ_CALL(PQgetisnull, 1, res, row, column);
}
int PQsslInUse(PGconn* conn) {
  ISP_PQ_CALL(PQsslInUse, 0, conn);
}
char* PQhost(const PGconn* conn) {
  ISP_PQ_CALL(PQhost, nullptr, conn);
}
PQconninfoOption* PQconninfo(PGconn* conn) {
  ISP_PQ_CALL(PQconninfo, nullptr, conn);
}
void PQconninfoFree(PQconninfoOption* options) {
  static auto* const function = Find<decltype(::PQconninfoFree)>("PQconninfoFree");
  if (function != nullptr) function(options);
}
void PQclear(PGresult* res) {
  static auto* const function = Find<decltype(::PQclear)>("PQclear");
  if (function != nullptr) function(res);
}

}  // extern "C"
