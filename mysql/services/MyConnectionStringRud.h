// Unit MyConnectionStringRud: the MySQL keys of connection strings.
// TCustomMyConnectionStringBuilder adds the login keys (user, password,
// time-out, Unicode, character set); TMyConnectionStringBuilder adds the
// server, protocol, SSL, HTTP-tunnel and proxy keys.
#pragma once

#include "sql/services/CRConnectionString.h"

namespace vl {

class TCustomMyConnectionStringBuilder : public TCRConnectionStringBuilder {
 public:
  TCustomMyConnectionStringBuilder(TGetProp getProp, TSetProp setProp);

 protected:
  void InitParams() override;
};

class TMyConnectionStringBuilder : public TCustomMyConnectionStringBuilder {
 public:
  TMyConnectionStringBuilder(TGetProp getProp, TSetProp setProp);

 protected:
  void InitParams() override;
};

}  // namespace vl
