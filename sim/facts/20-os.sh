# The operating system and the hardware, as sw_vers, scutil, hostname,
# sysctl and system_profiler print them. Each file holds one command's whole
# output, so a test can drop recorded output in its place:
#   sw_vers/productName, productVersion, buildVersion   sw_vers -<key>
#   scutil/ComputerName, LocalHostName                  scutil --get <key>
#   hostname/full, hostname/short                       hostname, hostname -s
#   sysctl/<oid>                                        sysctl <oid>
#   system_profiler/<DataType>                          system_profiler <DataType>
# shellcheck shell=bash
machine="$root/.machine"
mkdir -p "$machine/sw_vers" "$machine/scutil" "$machine/hostname" "$machine/sysctl" \
         "$machine/system_profiler"

printf '%s\n' "$PRODUCT_NAME" > "$machine/sw_vers/productName"
printf '%s\n' "$PRODUCT_VERSION" > "$machine/sw_vers/productVersion"
printf '%s\n' "$BUILD_VERSION" > "$machine/sw_vers/buildVersion"

printf '%s\n' "$COMPUTER_NAME" > "$machine/scutil/ComputerName"
printf '%s\n' "$HOST_NAME" > "$machine/scutil/LocalHostName"
# HostName is unset on a Mac that takes its name from the network.

printf '%s.local\n' "$HOST_NAME" > "$machine/hostname/full"
printf '%s\n' "$HOST_NAME" > "$machine/hostname/short"

printf 'hw.model: %s\n' "$HW_MODEL" > "$machine/sysctl/hw.model"
printf 'hw.ncpu: %s\n' "$((CORE_COUNT * 2))" > "$machine/sysctl/hw.ncpu"
printf 'hw.memsize: %s\n' "$((MEMORY_GB * 1073741824))" > "$machine/sysctl/hw.memsize"
printf 'kern.ostype: Darwin\n' > "$machine/sysctl/kern.ostype"
printf 'kern.hostname: %s.local\n' "$HOST_NAME" > "$machine/sysctl/kern.hostname"

{
  printf 'Hardware:\n\n    Hardware Overview:\n\n'
  printf '      Model Name: %s\n' "$MODEL_NAME"
  printf '      Model Identifier: %s\n' "$HW_MODEL"
  printf '      Processor Name: %s\n' "$PROCESSOR_NAME"
  printf '      Processor Speed: %s\n' "$PROCESSOR_SPEED"
  printf '      Number of Processors: 1\n'
  printf '      Total Number of Cores: %s\n' "$CORE_COUNT"
  printf '      L2 Cache (per Core): 256 KB\n'
  printf '      L3 Cache: 16 MB\n'
  printf '      Hyper-Threading Technology: Enabled\n'
  printf '      Memory: %s GB\n' "$MEMORY_GB"
  printf '      Boot ROM Version: %s\n' "$BOOT_ROM_VERSION"
  [ -z "$SMC_VERSION" ] || printf '      SMC Version (system): %s\n' "$SMC_VERSION"
  printf '      Serial Number (system): %s\n' "$SERIAL_NUMBER"
  printf '      Hardware UUID: %s\n' "$HARDWARE_UUID"
  [ -z "$ACTIVATION_LOCK" ] || printf '      Activation Lock Status: %s\n' "$ACTIVATION_LOCK"
  printf '\n'
} > "$machine/system_profiler/SPHardwareDataType"

