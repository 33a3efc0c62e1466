// Unit CRProps: the identifiers of the property channel SetProp / GetProp
// shared by every provider. A provider numbers its own from 1000 on; the
// gaps (13, 43-49, 59, 68-69, 77-79) are not assigned.
#pragma once

namespace vl {

using TPropId = int;

// Every identifier is a plain int that the providers' SetProp and GetProp switches compare by
// value, so two names must never share one. A record set answers false and reports any identifier
// it does not handle.
inline constexpr TPropId prUsername = 1;
inline constexpr TPropId prPassword = 2;
inline constexpr TPropId prServer = 3;
inline constexpr TPropId prConnectionTimeout = 4;
inline constexpr TPropId prAutoCommit = 5;
inline constexpr TPropId prSQL = 6;
inline constexpr TPropId prScanParams = 7;
inline constexpr TPropId prSQLType = 8;
inline constexpr TPropId prRowsProcessed = 9;
// In the record set, setting this to true also clears fetch-all, and fetch-all cannot be switched
// on again while it stays true. Setting it back to false does not restore fetch-all.
inline constexpr TPropId prRudDirectional = 10;
// The record set turns values below 1 into 1 and puts at most 0xFFFF rows in one block, so 100000
// gives blocks of 65535 rows.
inline constexpr TPropId prFetchRows = 11;
inline constexpr TPropId prFetchAll = 12;
inline constexpr TPropId prLongStrings = 14;
inline constexpr TPropId prFlatBuffers = 15;
inline constexpr TPropId prConvertEOL = 16;
inline constexpr TPropId prIndexFieldNames = 17;
inline constexpr TPropId prCompressBlobMode = 18;
inline constexpr TPropId prDisconnectedMode = 19;
inline constexpr TPropId prDisableParamScan = 20;
inline constexpr TPropId prQuoteNames = 21;
inline constexpr TPropId prIsolationLevel = 22;
inline constexpr TPropId prTransactionReadOnly = 23;
inline constexpr TPropId prDatabase = 24;
inline constexpr TPropId prPort = 25;
inline constexpr TPropId prMaxStringSize = 26;
inline constexpr TPropId prEnableBCD = 27;
inline constexpr TPropId prEnableFmtBCD = 28;
inline constexpr TPropId prCanReadParams = 29;
inline constexpr TPropId prReadOnly = 30;
inline constexpr TPropId prIsStoredProc = 31;
inline constexpr TPropId prIsSelectParams = 32;
// While this is true, the record set still accepts prFetchAll and returns true, but leaves its
// fetch-all setting unchanged.
inline constexpr TPropId prLockFetchAll = 33;
inline constexpr TPropId prDefaultSortType = 34;
inline constexpr TPropId prLastInsertId = 35;
inline constexpr TPropId prFieldsAsString = 36;
inline constexpr TPropId prExtendedFieldsInfo = 37;
inline constexpr TPropId prDefaultValues = 38;
inline constexpr TPropId prFieldsOrigin = 39;
inline constexpr TPropId prUseDescribeParams = 40;
// The record set accepts this identifier and stores nothing for it.
inline constexpr TPropId prRoAfterUpdate = 41;
// A list of field names. Each named field must be a string, bytes, blob or memo type, or the
// record set's encryption setup raises.
inline constexpr TPropId prEncryptedFields = 42;
inline constexpr TPropId prUseHttp = 50;
inline constexpr TPropId prHttpUrl = 51;
inline constexpr TPropId prHttpUsername = 52;
inline constexpr TPropId prHttpPassword = 53;
inline constexpr TPropId prHttpTrustServerCertificate = 54;
inline constexpr TPropId prProxyHostname = 55;
inline constexpr TPropId prProxyPort = 56;
inline constexpr TPropId prProxyUsername = 57;
inline constexpr TPropId prProxyPassword = 58;
inline constexpr TPropId prUseSSL = 60;
inline constexpr TPropId prSSLCA = 61;
inline constexpr TPropId prSSLCert = 62;
inline constexpr TPropId prSSLKey = 63;
inline constexpr TPropId prSSLCipher = 64;
inline constexpr TPropId prSSLIgnoreServerCertificateValidity = 65;
inline constexpr TPropId prSSLIgnoreServerCertificateConstraints = 66;
inline constexpr TPropId prSSLTrustServerCertificate = 67;
inline constexpr TPropId prUseSSH = 70;
inline constexpr TPropId prSSHHostname = 71;
inline constexpr TPropId prSSHPort = 72;
inline constexpr TPropId prSSHUsername = 73;
inline constexpr TPropId prSSHPassword = 74;
inline constexpr TPropId prSSHClientKey = 75;
inline constexpr TPropId prSSHServerKey = 76;
inline constexpr TPropId prIPVersion = 80;
inline constexpr TPropId prFullRefresh = 81;
inline constexpr TPropId prSetFieldsReadOnly = 82;
// Setting this or prSetFieldsReadOnly empties the record set's cached key and data field lists, so
// they are rebuilt on next use.
inline constexpr TPropId prKeyFields = 83;
// On an open record set a new value recomputes the updating table index and the identity field at
// once; otherwise this happens at the next open.
inline constexpr TPropId prUpdatingTable = 84;
inline constexpr TPropId prKeySequence = 85;
inline constexpr TPropId prPrefetchedFields = 86;
inline constexpr TPropId prLiveBlockOnSmartFetch = 87;
inline constexpr TPropId prParamsProcessed = 88;
inline constexpr TPropId prCommandTimeout = 89;
inline constexpr TPropId prUseUnicode = 90;
inline constexpr TPropId prInsertAllSetFields = 91;
inline constexpr TPropId prNonBlocking = 92;
// Further results of one statement: set before a record set's close, its
// next open reads the statement's next result (prIsCanOpenNext: whether one
// follows, known once the current result is read to its end).
inline constexpr TPropId prOpenNext = 93;
inline constexpr TPropId prIsCanOpenNext = 94;

}  // namespace vl
