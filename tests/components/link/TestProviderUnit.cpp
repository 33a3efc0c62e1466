// A provider unit that registers itself at start-up and is called by no
// code: the program finds it only through the registry.
#include "components/RudProvider.h"

namespace vl {
namespace {

class TTestLinkProvider : public TRudProvider {
 public:
  static String ClassProviderName() { return u"NexusDB"; }
  String GetProviderName() const override { return ClassProviderName(); }
  void CreateConnectionOptions() override {
    FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
    FConnectionOptions->Add(std::make_unique<TIntegerOption>(u"ConnectionTimeout", 4, std::vector<std::type_index>{},
                                                             Variant(15)));
  }
  void CreateSQLOptions() override { CreateEmptyList(FSQLOptions); }
  void CreateDataSetOptions() override { CreateEmptyList(FDataSetOptions); }
};

}  // namespace
}  // namespace vl

VL_RUD_PROVIDER_UNIT(vl::TTestLinkProvider, vl_link_TestLinkProvider)
