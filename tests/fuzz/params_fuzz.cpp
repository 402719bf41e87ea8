// Operation parameters ($TMP/outil.par) in both layouts and a per-tool
// parameter file ($KVLZONE/outil7.par); the first part of the input is the
// operation file, the second the tool's.
#include <string>
#include <vector>

#include "calclib/params.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::tmp_file("outil.par"), fuzz::zone_file("outil7.par")}, [&] {
    std::vector<float> rdata(calclib::kParamCount);
    std::vector<char> texts(static_cast<std::size_t>(calclib::kParamCount * calclib::kParamTextLen));
    calclib::liparam(rdata.data(), texts.data(), calclib::kParamTextLen);
    const std::int32_t tool = 7;
    calclib::lipar(tool, rdata.data(), texts.data(), calclib::kParamTextLen);
    calclib::set_param_layout(calclib::ParamLayout::Lines100);
    calclib::liparam(rdata.data(), texts.data(), calclib::kParamTextLen);
    calclib::set_param_layout(calclib::ParamLayout::Lines140);
  });
}
