# Windows file security calls. Each function is one platform call, so that tests can replace it;
# what is secured, and in which order, is decided in files.ps1. They work alike under Windows
# PowerShell 5.1 and PowerShell 7: the access control methods of DirectoryInfo exist in .NET
# Framework only, so nothing here relies on them.

function Get-NativeFileApi {
    # The Win32 functions, declared in memory. Add-Type would compile them through files in the
    # temporary folder, where another process of the same user could swap the assembly before
    # this elevated run loads it. Declared once per process: the type is kept with the process's
    # application domain, which both runtimes have.
    $declared = [System.AppDomain]::CurrentDomain.GetData('VellumcrestSetup.Native.FileApi')
    if ($null -ne $declared) {
        return $declared
    }
    $safeHandle = [Microsoft.Win32.SafeHandles.SafeFileHandle]
    $refPointer = [IntPtr].MakeByRefType()
    $declarations = @(
        @('kernel32.dll', 'CreateFileW', $safeHandle, @([string], [uint32], [uint32], [IntPtr], [uint32], [uint32], [IntPtr])),
        @('kernel32.dll', 'GetFileInformationByHandle', [bool], @($safeHandle, [byte[]])),
        @('kernel32.dll', 'MoveFileExW', [bool], @([string], [string], [uint32])),
        @('kernel32.dll', 'SetFileInformationByHandle', [bool], @($safeHandle, [int], [byte[]], [uint32])),
        @('kernel32.dll', 'CloseHandle', [bool], @([IntPtr])),
        @('kernel32.dll', 'LocalFree', [IntPtr], @([IntPtr])),
        @('advapi32.dll', 'GetSecurityInfo', [uint32], @($safeHandle, [uint32], [uint32], $refPointer, [IntPtr], [IntPtr], [IntPtr], $refPointer)),
        @('advapi32.dll', 'SetSecurityInfo', [uint32], @($safeHandle, [uint32], [uint32], [byte[]], [byte[]], [byte[]], [byte[]])),
        @('advapi32.dll', 'OpenProcessToken', [bool], @([IntPtr], [uint32], $refPointer)),
        @('advapi32.dll', 'LookupPrivilegeValueW', [bool], @([string], [string], [long].MakeByRefType())),
        @('advapi32.dll', 'AdjustTokenPrivileges', [bool], @([IntPtr], [bool], [byte[]], [uint32], [IntPtr], [IntPtr]))
    )
    $assemblyName = Microsoft.PowerShell.Utility\New-Object System.Reflection.AssemblyName -ArgumentList 'VellumcrestSetup.Native'
    $assembly = [System.Reflection.Emit.AssemblyBuilder]::DefineDynamicAssembly($assemblyName, [System.Reflection.Emit.AssemblyBuilderAccess]::Run)
    $module = $assembly.DefineDynamicModule('VellumcrestSetup.Native')
    $type = $module.DefineType('VellumcrestSetup.Native.FileApi', 'Public, Class, Abstract, Sealed')
    $dllImport = [System.Runtime.InteropServices.DllImportAttribute]
    $fields = [System.Reflection.FieldInfo[]] @($dllImport.GetField('EntryPoint'), $dllImport.GetField('SetLastError'), $dllImport.GetField('CharSet'), $dllImport.GetField('ExactSpelling'))
    foreach ($declaration in $declarations) {
        $library, $name, $returnType, $parameterTypes = $declaration
        $method = $type.DefineMethod($name, 'Public, Static, HideBySig, PinvokeImpl', $returnType, [type[]] $parameterTypes)
        for ($index = 0; $index -lt $parameterTypes.Count; $index++) {
            if ($parameterTypes[$index].IsByRef) {
                $null = $method.DefineParameter($index + 1, 'Out', $null)
            } elseif ($parameterTypes[$index] -eq [byte[]]) {
                # Buffers that the function fills are passed both ways.
                $null = $method.DefineParameter($index + 1, 'In, Out', $null)
            }
        }
        $values = [object[]] @($name, $true, [System.Runtime.InteropServices.CharSet]::Unicode, $true)
        $attribute = Microsoft.PowerShell.Utility\New-Object System.Reflection.Emit.CustomAttributeBuilder -ArgumentList $dllImport.GetConstructor([type[]] @([string])), ([object[]] @($library)), $fields, $values
        $method.SetCustomAttribute($attribute)
    }
    $declared = $type.CreateType()
    [System.AppDomain]::CurrentDomain.SetData('VellumcrestSetup.Native.FileApi', $declared)
    return $declared
}

function New-Win32Error([int] $Code) {
    return Microsoft.PowerShell.Utility\New-Object System.ComponentModel.Win32Exception -ArgumentList $Code
}

function Enable-OwnershipPrivileges {
    # Backup and restore privileges let the handles below be opened with backup semantics whatever
    # access list a foreign owner left, and let the owner be set. Elevated administrators and
    # LocalSystem hold them, disabled; they stay enabled for the rest of this run's process only.
    $api = Get-NativeFileApi
    $token = [IntPtr]::Zero
    # TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY on the current process's pseudo handle.
    if (-not $api::OpenProcessToken([IntPtr] -1, 0x28, [ref] $token)) {
        throw (New-Win32Error ([System.Runtime.InteropServices.Marshal]::GetLastWin32Error()))
    }
    try {
        foreach ($privilege in 'SeBackupPrivilege', 'SeRestorePrivilege', 'SeTakeOwnershipPrivilege') {
            $luid = [long] 0
            if (-not $api::LookupPrivilegeValueW([System.Management.Automation.Language.NullString]::Value, $privilege, [ref] $luid)) {
                throw (New-Win32Error ([System.Runtime.InteropServices.Marshal]::GetLastWin32Error()))
            }
            # TOKEN_PRIVILEGES with one entry: count, LUID, SE_PRIVILEGE_ENABLED. A privilege that
            # the token lacks is left out silently; the open that needs it then fails on its own.
            $state = Microsoft.PowerShell.Utility\New-Object byte[] 16
            [System.BitConverter]::GetBytes([int] 1).CopyTo($state, 0)
            [System.BitConverter]::GetBytes($luid).CopyTo($state, 4)
            [System.BitConverter]::GetBytes([int] 2).CopyTo($state, 12)
            $null = $api::AdjustTokenPrivileges($token, $false, $state, 16, [IntPtr]::Zero, [IntPtr]::Zero)
        }
    } finally {
        $null = $api::CloseHandle($token)
    }
}

function Get-RunAccountSid {
    return [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value
}

function New-SecuredDirectory([string] $Path) {
    # Created with its protected descriptor in the same call, so that it is never open to anyone
    # else, not even for a moment; an existing directory is left as it is.
    $security = Microsoft.PowerShell.Utility\New-Object System.Security.AccessControl.DirectorySecurity
    $security.SetSecurityDescriptorSddlForm('O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)')
    $directory = Microsoft.PowerShell.Utility\New-Object System.IO.DirectoryInfo -ArgumentList $Path
    if ($PSVersionTable.PSEdition -eq 'Core') {
        # An extension method in .NET (Core), an instance method in .NET Framework.
        [System.IO.FileSystemAclExtensions]::Create($directory, $security)
    } else {
        $directory.Create($security)
    }
}

function Open-ItemWithoutFollowing([string] $Path) {
    # A handle to the item itself, never to what a junction or link there points to
    # (FILE_FLAG_OPEN_REPARSE_POINT); backup semantics open directories too and let the enabled
    # privileges count. Access: READ_CONTROL, WRITE_DAC, WRITE_OWNER and FILE_READ_ATTRIBUTES.
    $handle = (Get-NativeFileApi)::CreateFileW($Path, 0xE0080, 7, [IntPtr]::Zero, 3, 0x02200000, [IntPtr]::Zero)
    if ($handle.IsInvalid) {
        $code = [System.Runtime.InteropServices.Marshal]::GetLastWin32Error()
        $handle.Dispose()
        throw (New-Win32Error $code)
    }
    return $handle
}

function Open-LockFile([string] $Path) {
    # The file opened for writing and shared with nobody (OPEN_ALWAYS), or nothing when another
    # handle has it open (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION).
    $handle = (Get-NativeFileApi)::CreateFileW($Path, 0x40000000, 0, [IntPtr]::Zero, 4, 0x80, [IntPtr]::Zero)
    if ($handle.IsInvalid) {
        $code = [System.Runtime.InteropServices.Marshal]::GetLastWin32Error()
        $handle.Dispose()
        if ($code -eq 32 -or $code -eq 33) {
            return $null
        }
        throw (New-Win32Error $code)
    }
    return $handle
}

function Open-ItemToRemove([string] $Path) {
    # Like Open-ItemWithoutFollowing, with DELETE and FILE_WRITE_ATTRIBUTES besides READ_CONTROL
    # and FILE_READ_ATTRIBUTES, and sharing no DELETE: while the handle is open nobody else can
    # rename or delete the item, and an item that someone else holds without sharing DELETE
    # cannot be opened at all.
    $handle = (Get-NativeFileApi)::CreateFileW($Path, 0x30180, 3, [IntPtr]::Zero, 3, 0x02200000, [IntPtr]::Zero)
    if ($handle.IsInvalid) {
        $code = [System.Runtime.InteropServices.Marshal]::GetLastWin32Error()
        $handle.Dispose()
        throw (New-Win32Error $code)
    }
    return $handle
}

function Set-HandleInformation($Handle, [int] $Class, [byte[]] $Information) {
    if (-not (Get-NativeFileApi)::SetFileInformationByHandle($Handle, $Class, $Information, $Information.Length)) {
        throw (New-Win32Error ([System.Runtime.InteropServices.Marshal]::GetLastWin32Error()))
    }
}

function Move-HandleItem($Handle, [string] $Destination) {
    # Renames the item the handle holds, wherever its name now is (FileRenameInfo: replace
    # nothing, no root directory, the full new path with its length in bytes, zero-terminated).
    $pointer = [IntPtr]::Size
    $name = [System.Text.Encoding]::Unicode.GetBytes($Destination)
    $information = Microsoft.PowerShell.Utility\New-Object byte[] ($pointer * 2 + 4 + $name.Length + 2)
    [System.BitConverter]::GetBytes([int] $name.Length).CopyTo($information, $pointer * 2)
    $name.CopyTo($information, $pointer * 2 + 4)
    Set-HandleInformation $Handle 3 $information
}

function Clear-HandleReadOnly($Handle) {
    # FileBasicInfo with the times left as they are and FILE_ATTRIBUTE_NORMAL: Windows deletes
    # nothing that is marked read-only.
    $information = Microsoft.PowerShell.Utility\New-Object byte[] 40
    [System.BitConverter]::GetBytes([int] 0x80).CopyTo($information, 32)
    Set-HandleInformation $Handle 0 $information
}

function Remove-HandleItem($Handle) {
    # FileDispositionInfo: the item goes when its last handle closes. A link goes as the link.
    Set-HandleInformation $Handle 4 ([byte[]] @(1))
}

function Get-HandleInformation($Handle) {
    # From BY_HANDLE_FILE_INFORMATION: the attributes (its first field) and the number of names
    # the file has (nNumberOfLinks).
    $information = Microsoft.PowerShell.Utility\New-Object byte[] 52
    if (-not (Get-NativeFileApi)::GetFileInformationByHandle($Handle, $information)) {
        throw (New-Win32Error ([System.Runtime.InteropServices.Marshal]::GetLastWin32Error()))
    }
    return [pscustomobject] @{
        # Not a cast: newer attribute bits (cloud files, for one) are not all named in .NET.
        Attributes = [System.Enum]::ToObject([System.IO.FileAttributes], [System.BitConverter]::ToInt32($information, 0))
        LinkCount = [System.BitConverter]::ToInt32($information, 40)
    }
}

function Get-HandleOwner($Handle) {
    # The owner's SID as text (SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION).
    $api = Get-NativeFileApi
    $owner = [IntPtr]::Zero
    $descriptor = [IntPtr]::Zero
    $status = $api::GetSecurityInfo($Handle, 1, 1, [ref] $owner, [IntPtr]::Zero, [IntPtr]::Zero, [IntPtr]::Zero, [ref] $descriptor)
    if ($status -ne 0) {
        throw (New-Win32Error $status)
    }
    try {
        return (Microsoft.PowerShell.Utility\New-Object System.Security.Principal.SecurityIdentifier -ArgumentList $owner).Value
    } finally {
        $null = $api::LocalFree($descriptor)
    }
}

function Set-HandleSecurity($Handle, [bool] $Directory) {
    # Owned by Administrators; full access for LocalSystem and Administrators only, protected
    # from inheritance, and for a directory passed on to what is created in it. Only the owner
    # and the access list are written, so no auditing privilege is needed.
    if ($Directory) {
        $sddl = 'O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)'
    } else {
        $sddl = 'O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)'
    }
    $descriptor = Microsoft.PowerShell.Utility\New-Object System.Security.AccessControl.RawSecurityDescriptor -ArgumentList $sddl
    $accessList = Microsoft.PowerShell.Utility\New-Object byte[] $descriptor.DiscretionaryAcl.BinaryLength
    $descriptor.DiscretionaryAcl.GetBinaryForm($accessList, 0)
    $owner = Microsoft.PowerShell.Utility\New-Object byte[] $descriptor.Owner.BinaryLength
    $descriptor.Owner.GetBinaryForm($owner, 0)
    # SE_FILE_OBJECT; OWNER, DACL and PROTECTED_DACL_SECURITY_INFORMATION.
    $status = (Get-NativeFileApi)::SetSecurityInfo($Handle, 1, [uint32] 2147483653, $owner, $null, $accessList, $null)
    if ($status -ne 0) {
        throw (New-Win32Error $status)
    }
}

function Move-FileReplacing([string] $Source, [string] $Destination) {
    # A rename over the target: the moved file keeps its own access control. File.Replace would
    # carry the replaced file's access list over to the new content.
    if ($PSVersionTable.PSEdition -eq 'Core') {
        [System.IO.File]::Move($Source, $Destination, $true)
    } elseif (-not (Get-NativeFileApi)::MoveFileExW($Source, $Destination, 9)) {
        # .NET Framework has no overwriting move: MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
        throw (New-Win32Error ([System.Runtime.InteropServices.Marshal]::GetLastWin32Error()))
    }
}
