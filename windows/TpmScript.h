// The TPM query script: a VBScript that asks WMI for the Trusted Platform
// Module's instances and prints what it finds, then its signature block.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TpmScript {

// The 15 script lines, each followed by CR LF.
std::string Body();
// The signature block's lines, as the program carries them.
std::vector<std::string> SignatureBlock();
// The body, then each block line followed by CR LF. Throws
// std::invalid_argument when a block line holds a CR, an LF or a byte
// outside ASCII: the script is plain ASCII with CR LF only at line ends.
std::string Compose(const std::vector<std::string>& signatureBlock);

// Tests only: SignatureBlock() returns `block` instead of the carried one
// (std::nullopt restores it).
void SetSignatureBlockForTests(std::optional<std::vector<std::string>> block);

}  // namespace TpmScript
